// The training database built from the live one: its own identity and journal, a second entry refused while it is
// open, a copy that fails half-way.
#include <gtest/gtest.h>

#include "core/src/db.h"
#include "core/src/store.h"
#include "core/tests/store_fixture.h"

namespace pos {
namespace {

using testing::StoreFixture;
namespace fs = std::filesystem;

// The id doubles as the sku and the name as the search text, so two strings are enough to describe
// a product.
Json product(const std::string& id, const std::string& name_fr) {
    return {{"tenant_id", "tenant-1"}, {"id", id}, {"sku", id}, {"name_fr", name_fr}, {"search_text", name_fr},
            {"sale_unit", "piece"}, {"qty_precision", 0}, {"vat_rate_code", "N"}, {"is_active", 1},
            {"row_version", 1}, {"created_at", "a"}, {"updated_at", "b"}};
}

// Every test starts from a live store that already holds data, so a copy that takes too much shows
// up as clearly as one that takes too little.
class Training : public ::testing::Test {
protected:
    // Seeds both kinds of data: two products and a stock level, which the training copy must
    // contain, and a recorded sale and a pending cart, which it must not.
    void SetUp() override {
        ASSERT_TRUE(apply_pull_batch(f.store(), {{"catalog_products", {product("p1", "Marteau"), product("p2", "Pince")}}},
                                     "c1"));
        // No columns are named, so the values must follow the table's column order and count.
        ASSERT_TRUE(f.store().exec("INSERT INTO inventory_stock_levels_snapshot VALUES "
                                   "('tenant-1', 'store-1', 'p1', 'available', 5000, NULL, 'x')"));
        ASSERT_TRUE(append_event(f.store(), f.key(), testing::sale_draft(0, "live-1")));
        ASSERT_TRUE(save_pending_cart(f.store(), {"live-cart", "A", std::nullopt, Json::object(), ""}));
    }
    // Builds at the same path on each call, so a second call meets the file left by the first.
    Result<TrainingEntry> enter() { return build_training_store(f.store(), path, testing::fixture_db_key()); }
    // A failed search is reported here and then yields an empty list, so the loop never reads the
    // hits of an error.
    std::vector<std::string> found(LocalStore& store, const std::string& text) {
        const auto hits = search_catalogue(store, text, 12);
        EXPECT_TRUE(hits);
        std::vector<std::string> ids;
        for (const auto& hit : hits.value_or(std::vector<ProductHit>{})) ids.push_back(hit.product_id);
        return ids;
    }

    StoreFixture f;
    // Declared after f because members initialise in declaration order and this one asks f for its
    // directory.
    fs::path path = f.dir().path() / "training.db";
};

TEST_F(Training, CopiesTheCatalogueUnderItsOwnIdentityAndKeepsTheLiveJournalApart) {
    auto entry = enter();
    ASSERT_TRUE(entry) << entry.error().message();
    LocalStore& training = entry->store;

    // Only two fields differ from the live identity. Comparing the whole struct also proves that
    // the remaining fields carry over unchanged.
    Identity expected = f.identity();
    expected.ticket_prefix = "FORMATION";
    expected.training = true;
    EXPECT_EQ(entry->identity, expected);
    // The live journal already stands at one event, yet the training chain starts at 0 from the
    // same genesis hash.
    EXPECT_EQ(current_chain_head(training).value(), (ChainHead{0, f.identity().genesis_hash}));
    EXPECT_EQ(found(training, "marteau"), found(f.store(), "marteau"));
    EXPECT_EQ(lookup_barcode(training, "none").value(), std::nullopt);
    EXPECT_EQ(query_read_only(training, "SELECT count(*) FROM inventory_stock_levels_snapshot", {})->rows[0][0], 1);
    EXPECT_TRUE(list_pending_carts(training)->empty());
    // The chain head lives in this table too, under its own key, so a copied live head would be
    // counted here.
    EXPECT_EQ(query_read_only(training, "SELECT count(*) FROM local_sync_state WHERE key <> 'identity'", {})
                  ->rows[0][0],
              0);

    // The file is encrypted with the database key.
    const auto head = testing::read_bytes(path);
    // Must stop the test when it fails, since the next check reads 16 bytes from the start.
    ASSERT_GE(head.size(), 16u);
    // A plain SQLite file begins with these 16 bytes. The length is passed so that the final zero
    // byte is part of the comparison.
    EXPECT_NE(std::string(head.begin(), head.begin() + 16), std::string("SQLite format 3\0", 16));

    const ChainHead live_head = current_chain_head(f.store()).value();
    // The draft is built on head 0, the training head, while the live head is 1; the same key
    // signs in both stores.
    auto recorded = append_event(training, f.key(), testing::sale_draft(0, "training-1"));
    ASSERT_TRUE(recorded) << recorded.error().message();
    EXPECT_EQ(recorded->seq, 1);
    EXPECT_EQ(current_chain_head(f.store()).value(), live_head);
    EXPECT_EQ(f.rows("SELECT event_id FROM local_outbox"), (std::vector<std::vector<std::string>>{{"live-1"}}));
    EXPECT_EQ(f.count("sales_sales"), 1);
    EXPECT_EQ(require_identity(f.store()).value(), f.identity());
}

TEST_F(Training, EnteringAgainWhileTheTrainingDatabaseIsOpenIsRefusedAndKeepsIt) {
    auto first = enter();
    ASSERT_TRUE(first) << first.error().message();
    // The event and the cart are there to be lost: if the refused entry replaced or emptied the
    // file, the checks below would miss them.
    ASSERT_TRUE(append_event(first->store, f.key(), testing::sale_draft(0, "training-1")));
    ASSERT_TRUE(save_pending_cart(first->store, {"training-cart", "A", std::nullopt, Json::object(), ""}));

    const auto again = enter();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code(), "LOCAL_IO_ERROR");
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(current_chain_head(first->store)->seq, 1);
    EXPECT_EQ(list_pending_carts(first->store)->size(), 1u);
    // The open store must still be writable, not just readable, and its chain goes on from 1 to 2.
    ASSERT_TRUE(append_event(first->store, f.key(), testing::sale_draft(1, "training-2")));

    // Once it is closed, a new entry starts from an empty journal.
    first = fail(CoreError::invalid_request("closed"));
    // Assigning the error to first destroyed the entry it held, and with it the store that kept
    // the file open.
    auto second = enter();
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(current_chain_head(second->store)->seq, 0);
    EXPECT_TRUE(list_pending_carts(second->store)->empty());
}

// A copy that fails half-way (here a live table that the training schema cannot take, after the catalogue in the
// copy's order) ends the entry with the database error. The live database is left detached and working, the
// partial file stays on disk, and a training store opened before goes on as it was.
TEST_F(Training, ACopyThatFailsHalfWayLeavesTheLiveDatabaseAndAnEarlierTrainingStoreAsTheyWere) {
    // Uses a file of its own, so the entry below fails because of the copy and not because its
    // target is open.
    auto earlier = build_training_store(f.store(), f.dir().path() / "earlier.db", testing::fixture_db_key());
    ASSERT_TRUE(earlier) << earlier.error().message();
    ASSERT_TRUE(append_event(earlier->store, f.key(), testing::sale_draft(0, "training-1")));
    ASSERT_TRUE(f.store().exec("ALTER TABLE iam_users ADD COLUMN nickname TEXT"));

    const auto failed = enter();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), "LOCAL_DB_ERROR");
    // An attachment left behind would be listed here, and its name would be taken when the next
    // entry attaches.
    EXPECT_EQ(f.rows("SELECT name FROM pragma_database_list WHERE name = 'training'"),
              std::vector<std::vector<std::string>>{});
    {
        // The enclosing braces close this connection before the later entry, which would be
        // refused if the file were still open.
        auto partial = open_encrypted_db(path, testing::fixture_db_key());
        ASSERT_TRUE(partial) << partial.error().message();
        LocalStore store(std::move(*partial), f.store().shared_clock());
        EXPECT_EQ(query_read_only(store, "SELECT count(*) FROM catalog_products", {})->rows[0][0], 2);
        // Both products arrived but no identity did, so a half-copied file does not pass for an
        // enrolled store.
        EXPECT_EQ(read_identity(store).value(), std::nullopt);
    }

    ASSERT_TRUE(append_event(earlier->store, f.key(), testing::sale_draft(1, "training-2")));
    EXPECT_EQ(found(earlier->store, "marteau"), std::vector<std::string>{"p1"});
    ASSERT_TRUE(append_event(f.store(), f.key(), testing::sale_draft(1, "live-2")));

    // With the live table as the schema has it, the next entry starts again from a fresh file.
    ASSERT_TRUE(f.store().exec("ALTER TABLE iam_users DROP COLUMN nickname"));
    auto entry = enter();
    ASSERT_TRUE(entry) << entry.error().message();
    EXPECT_EQ(current_chain_head(entry->store)->seq, 0);
}

TEST(TrainingWithoutIdentity, IsRefusedAndWritesNothing) {
    StoreFixture f(/*enrolled=*/false);
    const auto entry = build_training_store(f.store(), f.dir().path() / "training.db", testing::fixture_db_key());
    ASSERT_FALSE(entry);
    // The identity is required before the file is created, as the missing file below shows.
    EXPECT_EQ(entry.error().code(), "REGISTER_NOT_ENROLLED");
    EXPECT_FALSE(fs::exists(f.dir().path() / "training.db"));
}

}  // namespace
}  // namespace pos
