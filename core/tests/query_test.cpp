#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/src/db.h"
#include "core/src/store.h"
#include "core/tests/store_fixture.h"

namespace pos {
namespace {

using testing::StoreFixture;
namespace fs = std::filesystem;

QueryResult must_query(LocalStore& store, const std::string& sql, const std::vector<Json>& params = {}) {
    auto result = query_read_only(store, sql, params);
    EXPECT_TRUE(result) << sql << ": " << result.error().message();
    return result ? *result : QueryResult{};
}

std::string error_code(const Result<QueryResult>& result) {
    return result ? std::string("ok") : std::string(result.error().code());
}

TEST(Query, AnswersColumnsAndConvertedCells) {
    StoreFixture f;
    EXPECT_EQ(must_query(f.store(), "SELECT 1 AS a, 'x' AS b"), (QueryResult{{"a", "b"}, {{1, "x"}}}));
    EXPECT_EQ(must_query(f.store(), "SELECT ?1 AS v", {true}).rows, (std::vector<std::vector<Json>>{{1}}));
    EXPECT_EQ(must_query(f.store(), "SELECT ?1 AS v", {Json{{"k", 1}}}).rows,
              (std::vector<std::vector<Json>>{{R"({"k":1})"}}));
    EXPECT_EQ(must_query(f.store(), "SELECT key FROM local_sync_state WHERE key = 'none'"),
              (QueryResult{{"key"}, {}}));
    EXPECT_EQ(must_query(f.store(), "SELECT 9e999, -9223372036854775808, x'00ff', NULL, 2.5").rows,
              (std::vector<std::vector<Json>>{{nullptr, std::numeric_limits<int64_t>::min(), nullptr, nullptr, 2.5}}));
    EXPECT_EQ(must_query(f.store(), "SELECT CAST(x'41ff42e282' AS TEXT)").rows,
              (std::vector<std::vector<Json>>{{"A\xEF\xBF\xBD" "B\xEF\xBF\xBD"}}));
    EXPECT_EQ(must_query(f.store(), "SELECT 1;  -- done\n ; /* end */").rows.size(), 1u);
}

TEST(Query, MalformedRequestsAreDatabaseErrors) {
    StoreFixture f;
    const std::pair<const char*, std::vector<Json>> cases[] = {
        {"SELECT ?1 AS v", {}},
        {"SELECT ?1 AS v", {1, 2}},
        {"SELECT 1; SELECT 2", {}},
        {"SELECT 1; DELETE FROM local_pending_carts", {}},
        {"SELECT 1; PRAGMA rekey = 'other'", {}},
        {"SELECT * FROM no_such_table", {}},
        {"SELEC 1", {}},
        {"", {}},
    };
    for (const auto& [sql, params] : cases) {
        EXPECT_EQ(error_code(query_read_only(f.store(), sql, params)), "LOCAL_DB_ERROR") << sql;
    }
}

// Every statement that could change or endanger the database is refused, and the connection is left able to
// record events and save carts that persist.
TEST(Query, RefusesEverythingThatIsNotAPlainRead) {
    StoreFixture f;
    const fs::path dir = f.dir().path();
    ASSERT_TRUE(save_pending_cart(f.store(), {"cart-0", "A", std::nullopt, Json{{"n", 0}}, ""}));
    const std::string refused[] = {
        "DELETE FROM local_pending_carts",
        "INSERT INTO local_sync_state (key, value, updated_at) VALUES ('ui:x', '1', 'now')",
        "UPDATE local_pending_carts SET slot = 'B'",
        "WITH doomed AS (SELECT 1) DELETE FROM local_pending_carts",
        "CREATE TEMP TABLE scratch (x)",
        "DROP TABLE local_pending_carts",
        "BEGIN",
        "BEGIN IMMEDIATE",
        "SAVEPOINT held",
        "COMMIT",
        "ROLLBACK",
        "PRAGMA rekey = 'another key'",
        "PRAGMA key = 'another key'",
        "PRAGMA cipher_log = '" + (dir / "cipher.log").string() + "'",
        "PRAGMA cipher_log_level = DEBUG",
        "PRAGMA journal_mode = DELETE",
        "PRAGMA user_version = 7",
        "PRAGMA table_info(local_outbox)",
        "SELECT * FROM pragma_table_info('local_outbox')",
        "ATTACH DATABASE '" + (dir / "plain.db").string() + "' AS plain KEY ''",
        "DETACH DATABASE temp",
        "SELECT sqlcipher_export('main')",
        "SELECT load_extension('libsomething')",
        "SELECT fts3_tokenizer('simple')",
        "SELECT fts5(NULL)",
        "VACUUM",
        "VACUUM INTO '" + (dir / "copy.db").string() + "'",
        "REINDEX",
        "ANALYZE",
        "SELECT name FROM sqlite_master",
    };
    int64_t head = 0;
    for (const auto& sql : refused) {
        const auto result = query_read_only(f.store(), sql, {});
        ASSERT_FALSE(result) << sql;
        EXPECT_EQ(result.error().kind, ErrorKind::LocalQueryNotReadonly) << sql;
        EXPECT_EQ(result.error().message(), "requête refusée : seules les lectures sont permises");
        EXPECT_TRUE(sqlite3_get_autocommit(f.store().handle())) << sql;

        auto recorded = append_event(f.store(), f.key(), testing::sale_draft(head, fmt::format("ev-{}", head + 1)));
        ASSERT_TRUE(recorded) << sql << ": " << recorded.error().message();
        head = recorded->seq;
        ASSERT_TRUE(save_pending_cart(f.store(), {fmt::format("cart-{}", head), "A", std::nullopt, Json{}, ""}));
    }
    for (const char* file : {"cipher.log", "plain.db", "copy.db"}) EXPECT_FALSE(fs::exists(dir / file)) << file;

    // A second connection with the vault's key sees every write: nothing was re-keyed or left uncommitted.
    auto other = open_encrypted_db(dir / "pos.db", testing::fixture_db_key());
    ASSERT_TRUE(other) << other.error().message();
    LocalStore reader(std::move(*other), f.store().shared_clock());
    EXPECT_EQ(must_query(reader, "SELECT count(*) FROM local_outbox").rows[0][0], head);
    EXPECT_EQ(must_query(reader, "SELECT count(*) FROM local_pending_carts").rows[0][0], head + 1);
}

TEST(Query, RollsBackATransactionFoundOpen) {
    StoreFixture f;
    ASSERT_TRUE(f.store().exec("BEGIN"));
    ASSERT_TRUE(f.store().exec("INSERT INTO local_pending_carts VALUES ('stray', 'A', NULL, '{}', 'now')"));
    EXPECT_EQ(must_query(f.store(), "SELECT count(*) FROM local_pending_carts").rows[0][0], 0);
    EXPECT_TRUE(sqlite3_get_autocommit(f.store().handle()));
}

TEST(Query, ReadsTheFullTextTableAndUsualFunctions) {
    StoreFixture f;
    ASSERT_TRUE(f.store().exec("INSERT INTO catalog_products_fts (product_id, name_fr, sku, extra_terms) "
                               "VALUES ('p1', 'vis inox', 'v-1', '')"));
    EXPECT_EQ(must_query(f.store(),
                         "SELECT product_id, bm25(catalog_products_fts) < 0 FROM catalog_products_fts "
                         "WHERE catalog_products_fts MATCH ?1 ORDER BY rank",
                         {"\"inox\"*"})
                  .rows,
              (std::vector<std::vector<Json>>{{"p1", 1}}));
    EXPECT_EQ(must_query(f.store(), "SELECT json_extract(?1, '$.a'), lower('ÉA'), coalesce(NULL, 3), "
                                    "count(*) OVER ()",
                         {R"({"a":5})"})
                  .rows,
              (std::vector<std::vector<Json>>{{5, "Éa", 3, 1}}));
}

}  // namespace
}  // namespace pos
