// The genesis hash, the device key against the reference vector, the seal of an envelope, event types and the
// device clock check.
#include "core/src/journal.h"

#include <gtest/gtest.h>

#include "build_config.h"
#include "core/src/encoding.h"

namespace pos {
namespace {

// Expects at least 64 hex digits and reads two for each byte, so "9d" becomes 157. A shorter text
// makes `substr` or `stoi` throw.
std::array<uint8_t, 32> from_hex32(std::string_view hex) {
    std::array<uint8_t, 32> out{};
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
    return out;
}

// RFC 8032, test 1.
constexpr std::string_view kSeedHex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

TEST(GenesisHash, IsSha256OfTheLabelledTriple) {
    // The expected digest depends on this label. Checking it first makes a build with another
    // label stop here, not at an unexplained hash mismatch.
    ASSERT_EQ(std::string_view(build_config::genesis_label).size(), 22u);
    ASSERT_EQ(std::string_view(build_config::genesis_label), "quillabrook-genesis-v1");
    // The third argument is the public key that belongs to `kSeedHex`, the same text the signing
    // test expects.
    EXPECT_EQ(compute_genesis_hash("tenant-1", "register-1", "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="),
              "3202a5bb3c19b2fa3157bb310ffc02469d4b5b68b22a63bb65339e0be76c0c0e");
}

TEST(SigningKey, SignsAsTheReferenceVector) {
    auto key = SigningKey::from_seed(from_hex32(kSeedHex));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->public_key_b64(), "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");
    // The reference vector signs an empty message. Ed25519 signatures are deterministic, so the
    // whole signature can be compared.
    auto sig = key->sign({});
    ASSERT_TRUE(sig);
    EXPECT_EQ(hex_lower(*sig),
              "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25b"
              "f5f0595bbe24655141438e7a100b");
}

// The old "hash" member must take no part in the new hash, or sealing an envelope a second time
// would give another result.
TEST(SealEnvelope, HashesPrevHashThenCanonicalTextAndReplacesOldSeal) {
    auto key = SigningKey::from_seed(from_hex32(kSeedHex));
    ASSERT_TRUE(key);
    Json envelope = {{"prev_hash", "ab"}, {"seq", 1}, {"payload", {{"qty", 2.0}}}, {"hash", "stale"}};
    auto sealed = seal_envelope(*key, envelope);
    ASSERT_TRUE(sealed);
    // The previous hash enters as its text, here the two characters "ab", not as decoded bytes. It
    // counts twice, once as the prefix and once as a member of the canonical text.
    const std::string expected_hash = hex_lower(sha256(std::string("ab") + R"({"payload":{"qty":2},"prev_hash":"ab","seq":1})"));
    EXPECT_EQ((*sealed)["hash"], expected_hash);
    // A 64-byte signature takes 22 base64 groups of four characters, which makes 88.
    EXPECT_EQ((*sealed)["signature"].get<std::string>().size(), 88u);
    EXPECT_EQ((*sealed)["payload"]["qty"].dump(), "2.0");  // stored as given, hashed as an integer

    // A payload with no canonical form cannot be sealed, and the error of `canonical_json` reaches
    // the caller with its path intact.
    auto refused = seal_envelope(*key, Json{{"prev_hash", "ab"}, {"payload", {{"qty", 1.5}}}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "JCS_NON_INTEGER_NUMBER at $.payload.qty");
}

// Underscores are allowed in the second and third parts but not in the first, which is why
// "s_x.sale.recorded" fails. Digits, empty parts and trailing spaces are refused everywhere they
// are tried.
TEST(EventType, ThreeLowerCaseParts) {
    for (const char* ok : {"sales.sale.recorded", "treasury.cash_movement.recorded", "a.b.c", "a._._"}) {
        EXPECT_TRUE(is_valid_event_type(ok)) << ok;
    }
    for (const char* bad : {"Sales.sale.recorded", "sales.Sale.recorded", "sales.sale.Recorded", "sales..recorded",
                            "sales.sale", "a.b.c.d", "", ".a.b", "a.b.", "s_x.sale.recorded", "sales.sale.recorded2",
                            "sales.sale.recorded "}) {
        EXPECT_FALSE(is_valid_event_type(bad)) << bad;
    }
}

// Exactly 300,000 ms behind the highest time seen still counts as unchanged; one millisecond more
// is a rollback. With no earlier maximum, any clock reading tried here is an advance.
TEST(DeviceClock, RollbackNeedsMoreThanFiveMinutesBehind) {
    const int64_t max = 1'772'352'309'042;
    struct Case { std::optional<int64_t> max; int64_t now; ClockVerdict verdict; };
    const Case cases[] = {
        {std::nullopt, max, ClockVerdict::Advanced},
        {max, max + 1, ClockVerdict::Advanced},
        {max, max, ClockVerdict::Unchanged},
        {max, max - 299'999, ClockVerdict::Unchanged},
        {max, max - 300'000, ClockVerdict::Unchanged},
        {max, max - 300'001, ClockVerdict::RolledBack},
    };
    // The failure message prints the distance from the maximum, which is easier to match to a row
    // than the full time.
    for (const auto& c : cases) EXPECT_EQ(check_device_clock(c.now, c.max), c.verdict) << c.now - max;
}

}  // namespace
}  // namespace pos
