// The machine fingerprint: labelled digests, absent parts null, and the parts this machine gives.
#include <gtest/gtest.h>

#include "core/src/encoding.h"
#include "core/src/sync.h"

namespace pos {
namespace {

std::string sha256_hex(std::string_view bytes) { return hex_lower(sha256(bytes)); }

TEST(FingerprintTest, PartsAreLabelledDigestsAndAbsentPartsNull) {
    // The value is trimmed and joined to the version and part labels before hashing, so equal
    // values of two different parts give different digests.
    EXPECT_EQ(hash_fingerprint_part("disk", " 0a1b2c3d\n"), sha256_hex("quillabrook-fingerprint-v1|disk|0a1b2c3d"));
    // A blank value counts as absent.
    EXPECT_EQ(hash_fingerprint_part("disk", "  "), std::nullopt);
    EXPECT_EQ(hash_fingerprint_part("disk", std::nullopt), std::nullopt);

    const MachineFingerprint fp{.machine_uid = "u", .board = std::nullopt, .disk = "d", .cpu = std::nullopt,
                                .mac = std::nullopt};
    EXPECT_EQ(serialize_fingerprint(fp).dump(), R"({"board":null,"cpu":null,"disk":"d","mac":null,"machine_uid":"u"})");

    const auto here = machine_fingerprint();
    EXPECT_FALSE(here.mac.has_value());
    // Which parts exist depends on the machine. An absent one is replaced by 64 dashes and passes,
    // so only the length of present digests is checked.
    for (const auto* part : {&here.machine_uid, &here.board, &here.disk, &here.cpu})
        EXPECT_EQ(part->value_or(std::string(64, '-')).size(), 64u);
}

}  // namespace
}  // namespace pos
