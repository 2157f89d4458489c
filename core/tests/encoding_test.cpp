// The reading of RFC 3339 date-times, and base64 in its canonical padded form only.
#include "core/src/encoding.h"

#include <gtest/gtest.h>

namespace pos {
namespace {

TEST(Rfc3339, ReadsTheTimestampFormAndOffsets) {
    struct Case { const char* text; std::optional<int64_t> ms; };
    const Case cases[] = {
        {"2026-03-01T08:05:09.042Z", 1'772'352'309'042},
        {"2026-03-01T09:05:09.042+01:00", 1'772'352'309'042},
        {"2026-03-01t08:05:09.0429z", 1'772'352'309'042},
        {"2026-03-01T08:05:09Z", 1'772'352'309'000},
        {"1969-12-31T23:59:59.999Z", -1},
        {"2026-02-29T00:00:00Z", std::nullopt},
        {"2026-03-01T08:05:09", std::nullopt},
        {"not a time", std::nullopt},
        {"", std::nullopt},
        {"2026-03-01T08:05:09.Z", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_rfc3339_ms(c.text), c.ms) << c.text;
}

TEST(Base64, DecodesOnlyTheCanonicalPaddedForm) {
    const std::pair<const char*, std::string> good[] = {{"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"},
                                                        {"+/+/", "\xfb\xff\xbf"}};
    for (const auto& [text, bytes] : good) {
        auto decoded = base64_decode(text);
        ASSERT_TRUE(decoded) << text;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), bytes) << text;
    }
    for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9v\n", "Zm 9v", "Zm9v====", "====", "Z===", "-_8=", "Zg==Zg=="})
        EXPECT_FALSE(base64_decode(bad)) << bad;
}

TEST(Base64, ARefusalNamesTheSymbolAndItsOffsetOrTheLengthOrThePadding) {
    const std::pair<const char*, const char*> refused[] = {
        {"qq-q", "symbole base64 invalide 45 à la position 2"},
        {"ab=c", "symbole base64 invalide 61 à la position 2"},
        {"a===", "symbole base64 invalide 61 à la position 1"},
        {"qqqq\n", "symbole base64 invalide 10 à la position 4"},
        {"qqq q", "symbole base64 invalide 32 à la position 3"},
        {"qg", "remplissage base64 invalide"},
        {"qqo", "remplissage base64 invalide"},
        {"qqqqq", "longueur base64 invalide"},
        {"qh==", "dernier symbole base64 invalide 104 à la position 1"},
        {"qqr=", "dernier symbole base64 invalide 114 à la position 2"},
    };
    for (const auto& [text, error] : refused) {
        auto read = base64_decode(text);
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error().kind, ErrorKind::LocalDataInvalid) << text;
        EXPECT_EQ(read.error().text, error) << text;
    }
    std::vector<uint8_t> all(1000);
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 7 + 3);
    EXPECT_EQ(base64_decode(base64_encode(all)).value(), all);
}

}  // namespace
}  // namespace pos
