// The user's secrets sealed in the described format under a private master secret, and refused for another
// user, machine or label, or once damaged.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <gtest/gtest.h>

#include "build_config.h"
#include "core/src/winsys.h"
#include "core/tests/test_util.h"

namespace pos {
namespace {

using testing::ConfigHome;
using testing::file_mode;
using testing::read_bytes;
using testing::write_bytes;
namespace fs = std::filesystem;

// Bound into a seal twice, as open_by_hand shows: as the HKDF salt and as the data GCM
// authenticates beside the ciphertext.
const std::string kLabel = build_config::vault_entropy;

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Needs the ConfigHome already in place, since the scope's master file must resolve inside that
// temporary folder; the check on master_file catches a scope that points at the real user's
// secret.
winsys::UserKeyScope scope_in(const ConfigHome& home) {
    auto scope = winsys::current_user_key_scope();
    EXPECT_TRUE(scope) << scope.error().message();
    EXPECT_EQ(scope->master_file, home.master_file());
    return *scope;
}

// Opens a sealed blob the way the format describes it, without the code under test.
std::vector<uint8_t> open_by_hand(const std::vector<uint8_t>& master, const winsys::UserKeyScope& scope,
                                  const std::vector<uint8_t>& sealed) {
    // Machine id and uid enter the key through this string alone, so a change to either gives
    // another key and the tag no longer matches.
    std::string info = "quillabrook-vault-v1|" + scope.machine_id + "|" + std::to_string(scope.uid);
    std::string salt = kLabel;
    // OSSL_PARAM keeps pointers, not copies, and takes them as non-const: digest, salt and info
    // are therefore writable locals that must outlive the derive call.
    char digest[] = "SHA256";
    uint8_t kek[32];
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(kdf);
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(master.data()), master.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
        OSSL_PARAM_construct_end(),
    };
    EXPECT_EQ(EVP_KDF_derive(kctx, kek, sizeof kek, params), 1);
    EVP_KDF_CTX_free(kctx);
    EVP_KDF_free(kdf);

    EXPECT_EQ(sealed.at(0), 0x01);
    // The layout is version (1), nonce (12), ciphertext, tag (16). A 61-byte blob gives 61 - 29 =
    // 32 bytes of plaintext. The subtraction is unsigned, so the blob must hold at least 29 bytes.
    const size_t body = sealed.size() - 1 - 12 - 16;
    std::vector<uint8_t> plain(body);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    // No nonce length is set because GCM defaults to 12 bytes; the nonce starts right after the
    // version byte.
    EXPECT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, kek, sealed.data() + 1), 1);
    // A null output buffer marks the label as authenticated data only. It has to go in before any
    // ciphertext.
    EXPECT_EQ(EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const uint8_t*>(kLabel.data()),
                                static_cast<int>(kLabel.size())),
              1);
    EXPECT_EQ(EVP_DecryptUpdate(ctx, plain.data(), &len, sealed.data() + 13, static_cast<int>(body)), 1);
    // The tag must be set before the final call, which is what compares it; until then the
    // decrypted bytes are unverified.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<uint8_t*>(sealed.data() + 13 + body));
    EXPECT_EQ(EVP_DecryptFinal_ex(ctx, plain.data() + len, &len), 1) << "tag refused";
    EVP_CIPHER_CTX_free(ctx);
    return plain;
}

TEST(UserKeyProtection, SealsInTheDescribedFormatWithAPrivateMasterSecret) {
    ConfigHome home;
    const auto scope = scope_in(home);
    const auto secret = bytes_of("0123456789abcdef0123456789abcdef");

    auto sealed = winsys::protect_for_user(scope, secret, kLabel);
    ASSERT_TRUE(sealed) << sealed.error().message();
    EXPECT_EQ(sealed->size(), 1u + 12 + 32 + 16);
    // file_mode answers 0 for a missing path, so these two checks also prove that sealing made the
    // file and its folder.
    EXPECT_EQ(file_mode(home.master_file()), 0600u);
    EXPECT_EQ(file_mode(home.master_file().parent_path()), 0700u);
    const auto master = read_bytes(home.master_file());
    ASSERT_EQ(master.size(), 32u);

    // Opening by hand pins the format itself; a round trip alone would still pass if sealing and
    // opening shared the same mistake.
    EXPECT_EQ(open_by_hand(master, scope, *sealed), secret);
    auto opened = winsys::unprotect_for_user(scope, *sealed, kLabel);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(*opened, secret);

    // A second seal reuses the same master secret with a fresh nonce.
    auto again = winsys::protect_for_user(scope, secret, kLabel);
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *sealed);
    EXPECT_EQ(read_bytes(home.master_file()), master);
}

TEST(UserKeyProtection, AnotherUserMachineLabelOrDamageIsRefused) {
    ConfigHome home;
    const auto scope = scope_in(home);
    auto sealed = winsys::protect_for_user(scope, bytes_of("0123456789abcdef0123456789abcdef"), kLabel);
    ASSERT_TRUE(sealed);

    // Both altered scopes keep the same master_file, so a refusal comes from the uid or machine id
    // and not from a missing secret.
    auto other_user = scope;
    other_user.uid += 1;
    auto other_machine = scope;
    other_machine.machine_id = "00000000000000000000000000000001";
    auto flipped = [&](size_t at) {
        auto copy = *sealed;
        copy[at] ^= 0x01;
        return copy;
    };
    struct Case {
        const char* name;
        winsys::UserKeyScope scope;
        std::vector<uint8_t> blob;
        std::string label;
    };
    // For this 61-byte blob, offset 5 lies in the nonce (1 to 12), 20 in the ciphertext (13 to 44)
    // and 60 in the tag (45 to 60). Twenty bytes are too few even for version, nonce and tag,
    // which take 29.
    const Case cases[] = {
        {"another user", other_user, *sealed, kLabel},
        {"another machine", other_machine, *sealed, kLabel},
        {"another label", scope, *sealed, "quillabrook-key-vault-entropy2"},
        {"version byte", scope, flipped(0), kLabel},
        {"nonce", scope, flipped(5), kLabel},
        {"ciphertext", scope, flipped(20), kLabel},
        {"tag", scope, flipped(sealed->size() - 1), kLabel},
        {"truncated", scope, std::vector<uint8_t>(sealed->begin(), sealed->begin() + 20), kLabel},
        {"empty", scope, {}, kLabel},
    };
    for (const auto& c : cases) {
        auto opened = winsys::unprotect_for_user(c.scope, c.blob, c.label);
        ASSERT_FALSE(opened) << c.name;
        EXPECT_EQ(opened.error().code(), "KEY_VAULT_ERROR") << c.name;
    }
}

TEST(UserKeyProtection, UnsealingNeverCreatesTheMasterSecret) {
    ConfigHome home;
    const auto scope = scope_in(home);
    // As long as a sealed 32-byte secret and with the expected version byte, so its shape alone
    // gives no ground for refusal.
    std::vector<uint8_t> blob(61, 0x01);
    auto opened = winsys::unprotect_for_user(scope, blob, kLabel);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code(), "KEY_VAULT_ERROR");
    EXPECT_FALSE(fs::exists(home.master_file()));
    EXPECT_FALSE(fs::exists(home.master_file().parent_path()));
}

// Replacing a damaged master secret would make everything sealed under the old one impossible to
// open, so the five bytes must still be there after the error.
TEST(UserKeyProtection, AMasterSecretOfTheWrongSizeIsAnErrorAndStays) {
    ConfigHome home;
    const auto scope = scope_in(home);
    fs::create_directories(home.master_file().parent_path());
    write_bytes(home.master_file(), bytes_of("short"));
    auto sealed = winsys::protect_for_user(scope, bytes_of("x"), kLabel);
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error().code(), "KEY_VAULT_ERROR");
    EXPECT_EQ(read_bytes(home.master_file()), bytes_of("short"));
}

}  // namespace
}  // namespace pos
