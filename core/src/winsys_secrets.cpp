// The user's secrets: the system's random source, and small secrets sealed for the same user on the same machine
// under a master secret of theirs.
#include "core/src/winsys.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include <fmt/format.h>

namespace pos::winsys {

namespace fs = std::filesystem;

// Seals small byte strings with AES-256-GCM under a key that is derived afresh for each call and
// never stored. The key comes from a master secret on disk, the machine id, the user id and the
// caller's label, so unsealing needs the same four. protect_for_user creates the master secret on
// first use, while unprotect_for_user only reads it. random_bytes supplies the master secret and
// the nonces. Keys are held in Wiped objects, which clear them when their scope ends.
Status random_bytes(std::span<uint8_t> out) {
    size_t done = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from what is already filled. An empty span succeeds without a call.
    while (done < out.size()) {
        const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(CoreError::key_vault(std::string("source aléatoire : ") + std::strerror(errno)));
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

namespace {
// Must equal the size of SecretKey, since read_master copies this many bytes into one.
constexpr size_t kMasterSize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// First byte of all sealed data. unprotect_for_user refuses any other value, so changing it makes
// existing data unreadable.
constexpr uint8_t kSealVersion = 0x01;
using SecretKey = std::array<uint8_t, 32>;

CoreError vault_error(std::string_view what) { return CoreError::key_vault(std::string(what)); }
CoreError vault_errno(std::string_view what, int err) {
    return CoreError::key_vault(fmt::format("{} : {}", what, std::strerror(err)));
}

// Wipes a secret on every way out of the scope that holds it.
struct Wiped {
    SecretKey bytes{};
    // A plain memset on a dying object may be optimized away; OPENSSL_cleanse is made not to be.
    ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Reads the master secret. Only a missing file is "absent"; anything else is an error, so that a secret that
// exists but cannot be read is never replaced.
Result<bool> read_master(const fs::path& path, SecretKey& out) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return false;
        return fail(vault_errno("secret maître illisible", errno));
    }
    // The spare byte reveals a file that is too long: with 33 bytes or more, got reaches 33 and
    // the size check fails, just as it does for 31.
    std::array<uint8_t, kMasterSize + 1> buf{};
    size_t got = 0;
    while (got < buf.size()) {
        const ssize_t n = ::read(fd.get(), buf.data() + got, buf.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(vault_errno("secret maître illisible", errno));
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    const bool right_size = got == kMasterSize;
    std::copy_n(buf.begin(), kMasterSize, out.begin());
    // Cleared before the size is judged, so that a refused file leaves no copy in buf either.
    OPENSSL_cleanse(buf.data(), buf.size());
    if (!right_size) return fail(vault_error("secret maître de taille invalide"));
    return true;
}

// Creates the master secret unless another process got there first; either way answers the one on disk.
Status create_master(const fs::path& path, SecretKey& out) {
    if (auto ok = create_private_dir(path.parent_path()); !ok)
        return fail(vault_error(fmt::format("dossier du secret maître : {}", ok.error().text)));
    Wiped fresh;
    if (auto ok = random_bytes(fresh.bytes); !ok) return ok;
    // The temporary file sits beside the final one because link() cannot cross file systems. The
    // secret gets its real name only once completely written, so no reader meets half of it.
    const fs::path tmp = path.string() + fmt::format(".{}.tmp", ::getpid());
    if (auto ok = write_file_synced(tmp, fresh.bytes, 0600); !ok) {
        ::unlink(tmp.c_str());
        return fail(vault_error(fmt::format("écriture du secret maître : {}", ok.error().text)));
    }
    // link() never replaces an existing secret, unlike rename().
    const int linked = ::link(tmp.c_str(), path.c_str());
    // Saved at once, as the unlink that follows may overwrite errno.
    const int link_err = errno;
    ::unlink(tmp.c_str());
    // EEXIST means another process was first, which is no failure: its secret is the one to use.
    if (linked != 0 && link_err != EEXIST) return fail(vault_errno("écriture du secret maître", link_err));
    // Makes the new name durable before anything is sealed under it; otherwise a crash could leave
    // sealed data whose master secret is gone.
    if (auto ok = sync_dir(path.parent_path()); !ok)
        return fail(vault_error(fmt::format("écriture du secret maître : {}", ok.error().text)));
    // Reading back makes competing processes agree. If A and B both find no secret and A links
    // first, B drops its own fresh bytes and returns those of A.
    auto found = read_master(path, out);
    if (!found) return fail(found.error());
    if (!*found) return fail(vault_error("secret maître disparu"));
    return {};
}

// Reports the oldest queued OpenSSL error, then empties the queue so that a later failure is not
// described by a leftover of this one.
std::string openssl_error(std::string_view what) {
    char buf[256] = "";
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    ERR_clear_error();
    return fmt::format("{} : {}", what, buf);
}

// HKDF with SHA-256: the master secret is the input key, the label the salt, and the machine id
// and user id go into info, which ends in "|abc|1000" for machine abc and user 1000. Changing any
// of these, even the text of the prefix, yields another key, and data sealed before no longer
// opens.
Status derive_kek(const SecretKey& master, const UserKeyScope& scope, std::string_view label, SecretKey& kek) {
    std::string info = fmt::format("quillabrook-vault-v1|{}|{}", scope.machine_id, scope.uid);
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), EVP_KDF_free);
    if (!kdf) return fail(vault_error(openssl_error("HKDF")));
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()), EVP_KDF_CTX_free);
    if (!ctx) return fail(vault_error(openssl_error("HKDF")));
    char digest[] = "SHA256";
    std::string salt(label);
    // The parameters hold pointers, not copies, so digest, salt, info and master must outlive the
    // derive call.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(master.data()), master.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_KDF_derive(ctx.get(), kek.data(), kek.size(), params) != 1)
        return fail(vault_error(openssl_error("HKDF")));
    return {};
}

// Loads the master secret (creating it only when asked) and derives this scope's key-encryption key.
Status user_kek(const UserKeyScope& scope, std::string_view label, bool create, SecretKey& kek) {
    Wiped master;
    auto found = read_master(scope.master_file, master.bytes);
    if (!found) return fail(found.error());
    if (!*found) {
        // When unsealing, a newly made master secret could not open anything sealed earlier, so
        // its absence is reported instead.
        if (!create) return fail(vault_error("secret maître absent"));
        if (auto ok = create_master(scope.master_file, master.bytes); !ok) return ok;
    }
    return derive_kek(master.bytes, scope, label, kek);
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
CipherCtx new_cipher_ctx() { return CipherCtx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free); }
int as_int(size_t n) { return static_cast<int>(n); }
}  // namespace

Result<UserKeyScope> current_user_key_scope() {
    std::ifstream in("/etc/machine-id");
    std::string id;
    if (!in || !std::getline(in, id) || id.empty()) return fail(vault_error("identifiant de machine illisible"));
    return UserKeyScope{config_home() / "Quillabrook" / "vault-master.key", id, static_cast<uint32_t>(::getuid())};
}

Result<std::vector<uint8_t>> protect_for_user(const UserKeyScope& scope, std::span<const uint8_t> data,
                                              std::string_view label) {
    Wiped kek;
    if (auto ok = user_kek(scope, label, true, kek.bytes); !ok) return fail(ok.error());
    // Layout: version, nonce, ciphertext, tag. GCM adds no padding, so 5 bytes of data give 1 + 12
    // + 5 + 16 = 34, with the ciphertext at offset 13 and the tag at 18.
    std::vector<uint8_t> sealed(1 + kNonceSize + data.size() + kTagSize);
    sealed[0] = kSealVersion;
    uint8_t* nonce = sealed.data() + 1;
    uint8_t* body = nonce + kNonceSize;
    // A fresh nonce for every call: repeating one under the same key would break GCM, and the key
    // is the same whenever scope and label are.
    if (auto ok = random_bytes(std::span(nonce, kNonceSize)); !ok) return fail(ok.error());

    CipherCtx ctx = new_cipher_ctx();
    int len = 0;
    const auto* aad = reinterpret_cast<const uint8_t*>(label.data());
    // The order is fixed: key and nonce, then the label as authenticated but unencrypted data
    // (null output), then the data, and the tag only after the final step. The first failure skips
    // the rest.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, kek.bytes.data(), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad, as_int(label.size())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), body, &len, data.data(), as_int(data.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), body + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, as_int(kTagSize), body + data.size()) != 1)
        return fail(vault_error(openssl_error("chiffrement")));
    return sealed;
}

Result<std::vector<uint8_t>> unprotect_for_user(const UserKeyScope& scope, std::span<const uint8_t> sealed,
                                                std::string_view label) {
    // Checked before the key is touched; it also keeps the subtraction for body_size from
    // wrapping. The shortest valid input, 29 bytes, holds empty data.
    if (sealed.size() < 1 + kNonceSize + kTagSize || sealed[0] != kSealVersion)
        return fail(vault_error("données scellées invalides"));
    Wiped kek;
    if (auto ok = user_kek(scope, label, false, kek.bytes); !ok) return fail(ok.error());
    const uint8_t* nonce = sealed.data() + 1;
    const uint8_t* body = nonce + kNonceSize;
    const size_t body_size = sealed.size() - 1 - kNonceSize - kTagSize;
    std::vector<uint8_t> plain(body_size);

    CipherCtx ctx = new_cipher_ctx();
    int len = 0;
    const auto* aad = reinterpret_cast<const uint8_t*>(label.data());
    // Mirrors the sealing order, except that the expected tag must be set before the final step,
    // which is where it is compared.
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, kek.bytes.data(), nonce) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad, as_int(label.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), plain.data(), &len, body, as_int(body_size)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, as_int(kTagSize),
                            const_cast<uint8_t*>(body + body_size)) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &len) == 1;
    if (!ok) {
        // Decryption fills plain before the tag is verified, so on failure these unauthenticated
        // bytes are wiped and never reach the caller.
        OPENSSL_cleanse(plain.data(), plain.size());
        ERR_clear_error();
        return fail(vault_error("déchiffrement refusé (autre utilisateur, autre poste, autre étiquette ou données abîmées)"));
    }
    return plain;
}

}  // namespace pos::winsys
