// Catalogue search: the normalised text and its terms, a fixture catalogue searched in French and Arabic,
// and the barcode lookup.
#include <gtest/gtest.h>

#include "core/src/store.h"
#include "core/tests/catalogue_fixture.h"
#include "core/tests/store_fixture.h"
#include "core/tests/two_connections.h"

namespace pos {
namespace {

using testing::StoreFixture;
using testing::apply;
using testing::barcode;
using testing::product;
using testing::scan;
using testing::search;
using testing::second_connection;

TEST(SearchText, Normalisation) {
    const std::pair<const char*, const char*> cases[] = {
        {"أحمد", "احمد"},
        {"مدرسة", "مدرسه"},
        {"٣ × ٤", "3x4"},
        {"ـعـربـي", "عربي"},
        {"مُدَرِّسٌ", "مدرس"},
        {"إبرة آلة ٱسم مسؤول شئ مستشفى", "ابره اله اسم مسوول شي مستشفي"},
        {"۱۲٫۵", "12٫5"},
        {"VIS 6 X 40 inox", "vis 6x40 inox"},
        {"6x40", "6x40"},
        {"6X40", "6x40"},
        {"6*40", "6x40"},
        {"6 × 40", "6x40"},
        {"2 x 3 x 4", "2x3x4"},
        {"12 x", "12 x"},
        {"12 xl", "12 xl"},
        {"a x 3", "a x 3"},
        {"  Écrou  M8 ", "  écrou  m8 "},
        {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_search_text(input), expected) << input;
}

TEST(SearchText, Terms) {
    EXPECT_EQ(fts_terms(normalize_search_text("VIS 6 X 40 inox")),
              (std::vector<std::string>{"\"vis\"*", "\"6x40\"*", "\"inox\"*"}));
    EXPECT_EQ(fts_terms("a b c d e f g h i j").size(), 8u);
    EXPECT_EQ(fts_terms("a b c d e f g h i j").back(), "\"h\"*");
    EXPECT_TRUE(fts_terms(normalize_search_text("-- !!")).empty());
    EXPECT_EQ(fts_terms("l'écrou-m8"), (std::vector<std::string>{"\"l\"*", "\"écrou\"*", "\"m8\"*"}));
}

// A fixture catalogue in French and Arabic, pulled the way the sync thread does it.
class Catalogue : public ::testing::Test {
protected:
    void SetUp() override {
        Json products = Json::array({
            product("p-vis", "VIS-640", "Vis à bois 6×40 inox", "برغي خشب", "6 x 40"),
            product("p-ecrou", "ECR-M8", "Écrou hexagonal M8", "صامولة سداسية"),
            product("p-cahier", "CAH-96", "Cahier d'écolier", "دفتر مدرسة", nullptr),
            product("p-stylo", "STY-1", "Stylo bleu", "قلم أحمد"),
            product("p-off", "OFF-1", "Vis retirée", nullptr, nullptr, /*active=*/0),
        });
        for (int i = 0; i < 120; ++i) products.push_back(product(fmt::format("p-lot-{:03}", i), fmt::format("LOT-{}", i),
                                                                 fmt::format("Article de lot {}", i)));
        Json barcodes = Json::array({
            barcode("b-vis", "p-vis", "6130000000017"),
            barcode("b-vis-box", "p-vis", "6130000000024", "pack-100"),
            barcode("b-ecrou", "p-ecrou", "ABC-123"),
            barcode("b-old", "p-stylo", "6130000000031", nullptr, "2026-02-01T00:00:00.000Z"),
            barcode("b-off", "p-off", "6130000000048"),
        });
        EXPECT_EQ(apply(f, {{"catalog_products", products}, {"catalog_barcodes", barcodes}}), 130);
    }
    StoreFixture f;
};

TEST_F(Catalogue, TextSearchFoldsAccentsArabicFormsAndDimensions) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"VIS 6 X 40", {"p-vis"}},
        {"vis 6x4", {"p-vis"}},
        {"٦×٤٠", {"p-vis"}},
        {"ecrou", {"p-ecrou"}},
        {"ÉCROU m8", {"p-ecrou"}},
        {"ecr-m8", {"p-ecrou"}},
        {"cahier ecol", {"p-cahier"}},
        {"مدرسة", {"p-cahier"}},
        {"مدرسه", {"p-cahier"}},
        {"احمد", {"p-stylo"}},
        {"صامولة", {"p-ecrou"}},
        {"vis", {"p-vis"}},
        {"retiree", {}},
        {"cahier stylo", {}},
        {"-- !!", {}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(search(f, text), expected) << text;
}

TEST_F(Catalogue, LimitsAreClamped) {
    const std::pair<uint32_t, size_t> cases[] = {{0, 1}, {1, 1}, {50, 50}, {100, 100}, {250, 100}};
    for (const auto& [limit, count] : cases) EXPECT_EQ(search(f, "article lot", limit).size(), count) << limit;
}

TEST_F(Catalogue, BarcodeLookup) {
    EXPECT_EQ(scan(f, "  6130000000017\t"), (ProductHit{"p-vis", std::nullopt, "6130000000017"}));
    EXPECT_EQ(scan(f, "6130000000024"), (ProductHit{"p-vis", "pack-100", "6130000000024"}));
    EXPECT_EQ(scan(f, "ABC-123"), (ProductHit{"p-ecrou", std::nullopt, "ABC-123"}));
    EXPECT_EQ(scan(f, "abc-123"), std::nullopt);
    EXPECT_EQ(scan(f, "6130000000031"), std::nullopt) << "deleted barcode";
    EXPECT_EQ(scan(f, "6130000000048"), std::nullopt) << "inactive product";
    EXPECT_EQ(scan(f, ""), std::nullopt);
}

// A page the cache misses costs a decryption: the lookup reads its two indexes and no table row.
TEST_F(Catalogue, BarcodeLookupReadsOnlyItsTwoIndexes) {
    ASSERT_TRUE(scan(f, "6130000000017"));
    sqlite3* db = f.store().handle();
    std::string lookup_sql;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s)) {
        const std::string text = sqlite3_sql(s);
        if (text.starts_with("SELECT b.product_id")) lookup_sql = text;
    }
    ASSERT_FALSE(lookup_sql.empty());
    auto plan = f.store().prepare("EXPLAIN QUERY PLAN " + lookup_sql);
    ASSERT_TRUE(plan) << plan.error().message();
    std::vector<std::string> steps;
    while (plan->step().value_or(false)) steps.push_back(plan->column_text(3));
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_TRUE(steps[0].starts_with("SEARCH b USING COVERING INDEX catalog_barcodes_lookup_idx")) << steps[0];
    EXPECT_TRUE(steps[1].starts_with("SEARCH p USING COVERING INDEX catalog_products_lookup_idx")) << steps[1];
}

// The lookup reads the identity in its own read: a change by the other connection between two scans is seen at once.
TEST_F(Catalogue, BarcodeLookupFollowsTheIdentityTheOtherConnectionWrote) {
    ASSERT_TRUE(scan(f, "6130000000017"));
    LocalStore sync = second_connection(f);
    ASSERT_TRUE(sync.exec(
        "UPDATE local_sync_state SET value = json_set(value, '$.tenant_id', 'another-tenant') WHERE key = 'identity'"));
    EXPECT_EQ(scan(f, "6130000000017"), std::nullopt) << "the barcode is the first tenant's";
    ASSERT_TRUE(sync.exec(
        "UPDATE local_sync_state SET value = json_set(value, '$.tenant_id', '" + f.identity().tenant_id +
        "') WHERE key = 'identity'"));
    EXPECT_TRUE(scan(f, "6130000000017"));
    ASSERT_TRUE(sync.exec("DELETE FROM local_sync_state WHERE key = 'identity'"));
    const auto hit = lookup_barcode(f.store(), "6130000000017");
    ASSERT_FALSE(hit);
    EXPECT_EQ(hit.error().code(), "REGISTER_NOT_ENROLLED");
}

TEST(CatalogueWithoutIdentity, BarcodeNeedsEnrolmentSearchDoesNot) {
    StoreFixture f(/*enrolled=*/false);
    apply(f, {{"catalog_products", {product("p1", "S1", "Marteau")}}});
    const auto hit = lookup_barcode(f.store(), "123");
    ASSERT_FALSE(hit);
    EXPECT_EQ(hit.error().code(), "REGISTER_NOT_ENROLLED");
    EXPECT_EQ(search(f, "marteau"), std::vector<std::string>{"p1"});
}

}  // namespace
}  // namespace pos
