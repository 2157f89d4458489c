// Pulled pages applied to the reference tables: the cursor, a page whole or not at all, the search rows kept in
// step, unique codes freed by a soft delete, and the balances snapshot cleared.
#include <gtest/gtest.h>

#include "core/src/store.h"
#include "core/tests/catalogue_fixture.h"
#include "core/tests/store_fixture.h"

namespace pos {
namespace {

using testing::StoreFixture;
using Rows = std::vector<std::vector<std::string>>;

using testing::apply;
using testing::barcode;
using testing::product;
using testing::scan;
using testing::search;

TEST(PullApply, CursorAloneAndIgnoredTables) {
    StoreFixture f;
    // An empty page applies no rows and still moves the cursor.
    EXPECT_EQ(apply(f, Json::object(), "cursor-0"), 0);
    EXPECT_EQ(get_state<std::string>(f.store(), "pull_cursor").value(), "cursor-0");

    // Mixes what is applied with what is passed over: a fact table, an unknown table, a value that
    // is not a list and a list item that is not an object. None of them fails the page.
    const Json page = {{"sales_sales", {{{"tenant_id", "tenant-1"}, {"id", "s1"}}}},
                       {"no_such_table", {{{"id", 1}}}},
                       {"catalog_brands", {{{"tenant_id", "tenant-1"}, {"id", "br1"}, {"name", "Acme"},
                                            {"row_version", "17"}, {"created_at", "a"}, {"updated_at", "b"},
                                            {"colour", "red"}}}},
                       {"catalog_categories", "not a list"},
                       {"settings_setting_values", {42, {{"tenant_id", "tenant-1"}, {"id", "set1"}, {"key", "k"},
                                                         {"level", "tenant"}, {"value", "abc"}, {"is_reset", 0},
                                                         {"actor_kind", "user"}, {"row_version", 1},
                                                         {"created_at", "a"}}}}};
    // The two rows counted are the brand and the setting.
    EXPECT_EQ(apply(f, page, "cursor-1"), 2);
    EXPECT_EQ(f.count("sales_sales"), 0);
    // The row version arrives as the text "17" and is stored as an integer. The unknown column
    // colour is dropped, where a recording would refuse it.
    EXPECT_EQ(f.rows("SELECT name, typeof(row_version), row_version FROM catalog_brands"),
              (Rows{{"Acme", "integer", "17"}}));
    // This column holds JSON text, so the value abc is stored with its quotes.
    EXPECT_EQ(f.rows("SELECT value FROM settings_setting_values"), (Rows{{"\"abc\""}}));
    EXPECT_EQ(get_state<std::string>(f.store(), "pull_cursor").value(), "cursor-1");

    // Only the key: the existing row keeps its values.
    EXPECT_EQ(apply(f, {{"catalog_brands", {{{"tenant_id", "tenant-1"}, {"id", "br1"}}}}}, "cursor-2"), 1);
    EXPECT_EQ(f.rows("SELECT name FROM catalog_brands"), (Rows{{"Acme"}}));
}

TEST(PullApply, AMissingKeyRollsBackTheWholePage) {
    StoreFixture f;
    apply(f, Json::object(), "before");
    // The first product is complete and the second lacks its id. The first must go too, along with
    // its search row, and the cursor must stay, so that the same page can be pulled again.
    const Json page = {{"catalog_products", {product("p1", "S1", "Marteau"), {{"tenant_id", "tenant-1"}, {"sku", "S2"}}}}};
    const auto applied = apply_pull_batch(f.store(), page, "after");
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().code(), "INVALID_REQUEST");
    EXPECT_EQ(applied.error().message(), "catalog_products : clé primaire absente");
    EXPECT_EQ(f.count("catalog_products"), 0);
    EXPECT_EQ(f.count("catalog_products_fts"), 0);
    EXPECT_EQ(get_state<std::string>(f.store(), "pull_cursor").value(), "before");
}

TEST(PullApply, SearchRowsFollowProductsAndBarcodes) {
    StoreFixture f;
    apply(f, {{"catalog_products", {product("p1", "S1", "Marteau"), product("p2", "S2", "Pince")}}});
    EXPECT_EQ(search(f, "marteau"), std::vector<std::string>{"p1"});

    // The last argument makes the product inactive: it leaves the search while its row stays in
    // the catalogue, and the later page that sends it active brings it back.
    apply(f, {{"catalog_products", {product("p1", "S1", "Marteau", nullptr, nullptr, 0)}}});
    EXPECT_TRUE(search(f, "marteau").empty());
    EXPECT_EQ(search(f, "pince"), std::vector<std::string>{"p2"});
    apply(f, {{"catalog_products", {product("p1", "S1", "Marteau")}}});
    EXPECT_EQ(search(f, "marteau"), std::vector<std::string>{"p1"});

    // The page holds a barcode and no product, yet the search row of p2 has to be rewritten, and
    // replaced rather than added a second time.
    apply(f, {{"catalog_barcodes", {barcode("b1", "p2", "999111")}}});
    EXPECT_EQ(f.rows("SELECT product_id, barcodes FROM catalog_products_fts ORDER BY product_id"),
              (Rows{{"p1", "NULL"}, {"p2", "999111"}}));
    EXPECT_EQ(f.count("catalog_products_fts"), 2);
}

// A code freed by a soft delete may be taken by another row, in any order within a page or across pages.
TEST(PullApply, ACodeFreedByASoftDeleteCanBeReused) {
    StoreFixture f;
    apply(f, {{"catalog_products", {product("p1", "S1", "Marteau"), product("p2", "S2", "Pince")}},
              {"catalog_barcodes", {barcode("b-old", "p1", "555")}}});

    // Deleted in an earlier page, reused now.
    apply(f, {{"catalog_barcodes", {barcode("b-old", "p1", "555", nullptr, "2026-02-01T00:00:00.000Z")}}});
    // The code is unique, so this works only if the deleted b-old no longer holds 555.
    apply(f, {{"catalog_barcodes", {barcode("b-new", "p2", "555")}}});
    EXPECT_EQ(scan(f, "555"), (ProductHit{"p2", std::nullopt, "555"}));

    // The server sends the deleted row again, with its old code.
    apply(f, {{"catalog_barcodes", {barcode("b-old", "p1", "555", nullptr, "2026-02-01T00:00:00.000Z")}}});
    // The old row must not take its code back from b-new, even though the page spells it out.
    EXPECT_EQ(scan(f, "555"), (ProductHit{"p2", std::nullopt, "555"}));

    // Reuse before the delete within one page, for a SKU this time.
    apply(f, {{"catalog_products", {product("p3", "S1", "Marteau neuf"),
                                    [] { Json p = product("p1", "S1", "Marteau");
                                         // The deleted p1 comes after p3 in the page, so p1 still
                                         // holds S1 as a live row when the page starts. The code
                                         // has to be freed before p3 is written.
                                         p["deleted_at"] = "2026-02-02T00:00:00.000Z";
                                         return p; }()}}});
    // Only p3 is found: the deleted p1 no longer carries S1 in its sku column.
    EXPECT_EQ(f.rows("SELECT id FROM catalog_products WHERE sku = 'S1'"), (Rows{{"p3"}}));
    EXPECT_EQ(search(f, "marteau"), std::vector<std::string>{"p3"});
    // The row of p1 is still there, marked as deleted and not removed.
    EXPECT_EQ(f.rows("SELECT deleted_at IS NOT NULL FROM catalog_products WHERE id = 'p1'"), (Rows{{"1"}}));
}

TEST(PullApply, CodesSwappedWithinAPageApply) {
    StoreFixture f;
    apply(f, {{"catalog_products", {product("p1", "S1", "Marteau"), product("p2", "S2", "Pince")}},
              {"catalog_barcodes", {barcode("b1", "p1", "111"), barcode("b2", "p2", "222")}}});
    // Whichever row is written first meets its new code on the other one, so writing the rows one
    // by one would break the unique rule. The barcodes come in the opposite order to the products,
    // so neither order is favoured.
    apply(f, {{"catalog_products", {product("p1", "S2", "Marteau"), product("p2", "S1", "Pince")}},
              {"catalog_barcodes", {barcode("b2", "p2", "111"), barcode("b1", "p1", "222")}}});
    EXPECT_EQ(f.rows("SELECT id, sku FROM catalog_products ORDER BY id"), (Rows{{"p1", "S2"}, {"p2", "S1"}}));
    EXPECT_EQ(scan(f, "111"), (ProductHit{"p2", std::nullopt, "111"}));
    EXPECT_EQ(scan(f, "222"), (ProductHit{"p1", std::nullopt, "222"}));
    // The search rows must show the codes as they stand after the swap, not a state halfway
    // through it.
    EXPECT_EQ(f.rows("SELECT product_id, barcodes FROM catalog_products_fts ORDER BY product_id"),
              (Rows{{"p1", "222"}, {"p2", "111"}}));
}

TEST(PullApply, ACodeHeldByALiveRowOutsideThePageStillFails) {
    StoreFixture f;
    apply(f, {{"catalog_products", {product("p1", "S1", "Marteau"), product("p2", "S2", "Pince")}}}, "before");
    // The page says nothing of p1, which is live and holds S1, so there is no reason to free the
    // code. The page fails whole, and the cursor stays at "before".
    const auto applied = apply_pull_batch(f.store(), {{"catalog_products", {product("p2", "S1", "Pince")}}}, "after");
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().code(), "LOCAL_DB_ERROR");
    EXPECT_EQ(f.rows("SELECT id, sku FROM catalog_products ORDER BY id"), (Rows{{"p1", "S1"}, {"p2", "S2"}}));
    EXPECT_EQ(get_state<std::string>(f.store(), "pull_cursor").value(), "before");
}

// Registers that differ in id and prefix only, so a collision between two of them is one of
// ticket_prefix.
Json register_row(const std::string& id, const std::string& prefix, Json deleted_at = nullptr) {
    return {{"tenant_id", "tenant-1"}, {"id", id}, {"store_id", "store-1"}, {"name", "Caisse " + id},
            {"status", "active"}, {"ticket_prefix", prefix}, {"update_channel", "stable"}, {"row_version", 1},
            {"created_at", "2026-01-01T00:00:00.000Z"}, {"updated_at", "2026-01-01T00:00:00.000Z"},
            {"deleted_at", deleted_at}};
}

// The same for stores, where the value made to collide is the code.
Json store_row(const std::string& id, const std::string& code, Json deleted_at = nullptr) {
    return {{"tenant_id", "tenant-1"}, {"id", id}, {"code", code}, {"store_type", "shop"}, {"name_fr", "Magasin"},
            {"timezone", "Africa/Algiers"}, {"is_active", 1}, {"row_version", 1},
            {"created_at", "2026-01-01T00:00:00.000Z"}, {"updated_at", "2026-01-01T00:00:00.000Z"},
            {"deleted_at", deleted_at}};
}

// Only the catalogue's codes make room by moving aside. Another unique value taken over from a deleted row, or
// swapped within a page, fails the page, and the row holding it keeps its value.
TEST(PullApply, OnlyTheCatalogueCodesAreMovedAside) {
    const Json gone = "2026-02-01T00:00:00.000Z";
    // The first page must apply and the second must fail. The check query must then give the kept
    // rows, which are those the first page wrote.
    struct Case { const char* name; Json first; Json second; const char* table; const char* check; Rows kept; };
    // In the first and last case the old row is soft-deleted and still holds its value against the
    // new one. The swap has two live rows in one page, which works for the codes of products and
    // barcodes but not here.
    const Case cases[] = {
        {"a deleted register's ticket prefix",
         {{"devices_registers", {register_row("r1", "A", gone)}}}, {{"devices_registers", {register_row("r2", "A")}}},
         "devices_registers", "SELECT id, ticket_prefix FROM devices_registers ORDER BY id", {{"r1", "A"}}},
        {"ticket prefixes swapped within a page",
         {{"devices_registers", {register_row("r1", "A"), register_row("r2", "B")}}},
         {{"devices_registers", {register_row("r1", "B"), register_row("r2", "A")}}}, "devices_registers",
         "SELECT id, ticket_prefix FROM devices_registers ORDER BY id", {{"r1", "A"}, {"r2", "B"}}},
        {"a deleted store's code", {{"tenancy_stores", {store_row("s1", "ALG", gone)}}},
         {{"tenancy_stores", {store_row("s2", "ALG")}}}, "tenancy_stores",
         "SELECT id, code FROM tenancy_stores ORDER BY id", {{"s1", "ALG"}}},
    };
    for (const auto& c : cases) {
        // A new store for each case, as each first page has to start from empty tables.
        StoreFixture f;
        apply(f, c.first, "before");
        const auto applied = apply_pull_batch(f.store(), c.second, "after");
        ASSERT_FALSE(applied) << c.name;
        EXPECT_EQ(applied.error().code(), "LOCAL_DB_ERROR") << c.name;
        EXPECT_EQ(f.rows(c.check), c.kept) << c.name;
        EXPECT_EQ(get_state<std::string>(f.store(), "pull_cursor").value(), "before") << c.name;
    }

    // The catalogue's own codes still make room, the SKU as the barcode.
    StoreFixture f;
    apply(f, {{"catalog_products", {product("p1", "S1", "Marteau")}}, {"catalog_barcodes", {barcode("b1", "p1", "77")}}});
    // Both codes are released in one page and taken in the next. This is the same course of events
    // as the deleted register above, with the opposite result.
    apply(f, {{"catalog_barcodes", {barcode("b1", "p1", "77", nullptr, gone)}},
              {"catalog_products", {[&] { Json p = product("p1", "S1", "Marteau"); p["deleted_at"] = gone; return p; }()}}});
    apply(f, {{"catalog_products", {product("p2", "S1", "Marteau neuf")}}, {"catalog_barcodes", {barcode("b2", "p2", "77")}}});
    EXPECT_EQ(f.rows("SELECT id FROM catalog_products WHERE sku = 'S1'"), (Rows{{"p2"}}));
    EXPECT_EQ(scan(f, "77"), (ProductHit{"p2", std::nullopt, "77"}));
}

// Each search row is keyed by its product's row, so a page rewrites exactly its own products' rows and leaves every
// other row as it was, also in the training copy.
TEST(PullApply, APageRewritesExactlyTheSearchRowsOfItsProducts) {
    StoreFixture f;
    apply(f, {{"catalog_products", {product("p1", "S1", "Marteau"), product("p2", "S2", "Pince"),
                                    product("p3", "S3", "Tenaille")}}});
    // The join drops a search row that is not stored under the rowid of its own product, so a row
    // with the wrong key goes missing from the result instead of passing unseen.
    const std::string keyed = "SELECT f.rowid, f.product_id, f.name_fr FROM catalog_products_fts f "
                              "JOIN catalog_products p ON p.rowid = f.rowid AND p.id = f.product_id ORDER BY f.rowid";
    const Rows before = f.rows(keyed);
    ASSERT_EQ(before.size(), 3u);

    // One page with two effects: p2 gets a new name and p3 becomes inactive. p1 is not in it and
    // must come out as it was.
    apply(f, {{"catalog_products", {product("p2", "S2", "Pince coupante"), product("p3", "S3", "Tenaille", nullptr,
                                                                                    nullptr, 0)}}});
    // p2 is rewritten under the rowid it had, and p3 is gone. The index holds names in lower case,
    // so "Pince coupante" is read back as "pince coupante".
    EXPECT_EQ(f.rows(keyed), (Rows{before[0], {before[1][0], "p2", "pince coupante"}}));
    // Counts the table without the join, so a stray row that the query above would leave out shows
    // up here.
    EXPECT_EQ(f.count("catalog_products_fts"), 2);
    // p3 comes back as a product, while p1 is reached only through its new barcode.
    apply(f, {{"catalog_products", {product("p3", "S3", "Tenaille")}}, {"catalog_barcodes", {barcode("b1", "p1", "42")}}});
    // p3 equals its first reading, rowid included: its product row stayed in place while it was
    // inactive, so the search row returns to the same key.
    EXPECT_EQ(f.rows(keyed), (Rows{{before[0][0], "p1", "marteau"}, {before[1][0], "p2", "pince coupante"}, before[2]}));
    EXPECT_EQ(search(f, "pince coup"), std::vector<std::string>{"p2"});

    auto training = build_training_store(f.store(), f.dir().path() / "training.db", testing::fixture_db_key());
    ASSERT_TRUE(training) << training.error().message();
    // The same join on the copy: all three search rows must still match the rowid of their product
    // there.
    EXPECT_EQ(query_read_only(training->store, keyed, {}).value().rows.size(), 3u);
}

TEST(PullApply, ClearBalancesSnapshot) {
    StoreFixture f;
    // The values go in by position, so they have to follow the column order of the table. Two
    // customers show that the clearing is not limited to one.
    ASSERT_TRUE(f.store().exec("INSERT INTO customers_customer_balances_snapshot VALUES "
                               "('tenant-1', 'c1', 10, 0, NULL, NULL, NULL, 'x'), "
                               "('tenant-1', 'c2', 20, 0, NULL, NULL, NULL, 'x')"));
    ASSERT_TRUE(clear_balances_snapshot(f.store()));
    EXPECT_EQ(f.count("customers_customer_balances_snapshot"), 0);
}

}  // namespace
}  // namespace pos
