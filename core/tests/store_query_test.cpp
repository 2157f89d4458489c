// The read-only query: answers and their cells, every write refused, runaway reads stopped, the connection kept usable.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "core/src/db.h"
#include "core/src/store.h"
#include "core/tests/store_fixture.h"

namespace pos {
namespace {

using testing::StoreFixture;
namespace fs = std::filesystem;

// A failed query is recorded with EXPECT rather than ASSERT, so the caller goes on with an empty
// QueryResult. Tests that read rows[0][0] from it rely on the query answering at least one row.
QueryResult must_query(LocalStore& store, const std::string& sql, const std::vector<Json>& params = {}) {
    auto result = query_read_only(store, sql, params);
    // The streamed text is evaluated only when the expectation fails, so error() is not called on
    // a result that holds an answer.
    EXPECT_TRUE(result) << sql << ": " << result.error().message();
    return result ? *result : QueryResult{};
}

// Success is folded into "ok", so a query that should have been refused but was answered fails the
// comparison with a readable value, and error() is not called on it.
std::string error_code(const Result<QueryResult>& result) {
    return result ? std::string("ok") : std::string(result.error().code());
}

TEST(Query, AnswersColumnsAndConvertedCells) {
    StoreFixture f;
    EXPECT_EQ(must_query(f.store(), "SELECT 1 AS a, 'x' AS b"), (QueryResult{{"a", "b"}, {{1, "x"}}}));
    // SQLite has no boolean storage class: the bound true comes back as the number 1.
    EXPECT_EQ(must_query(f.store(), "SELECT ?1 AS v", {true}).rows, (std::vector<std::vector<Json>>{{1}}));
    // An object parameter is bound as its dumped JSON text, so the cell is a string and not an
    // object again.
    EXPECT_EQ(must_query(f.store(), "SELECT ?1 AS v", {Json{{"k", 1}}}).rows,
              (std::vector<std::vector<Json>>{{R"({"k":1})"}}));
    // With no matching row the column names are still answered, and rows is empty rather than
    // null.
    EXPECT_EQ(must_query(f.store(), "SELECT key FROM local_sync_state WHERE key = 'none'"),
              (QueryResult{{"key"}, {}}));
    // 9e999 overflows a double to infinity, which JSON cannot carry, so the cell is null, and a
    // blob becomes null as well. The smallest int64 must stay an exact integer and not turn into a
    // double.
    EXPECT_EQ(must_query(f.store(), "SELECT 9e999, -9223372036854775808, x'00ff', NULL, 2.5").rows,
              (std::vector<std::vector<Json>>{{nullptr, std::numeric_limits<int64_t>::min(), nullptr, nullptr, 2.5}}));
    // The byte ff is invalid by itself and e2 82 is a three-byte sequence cut short; each gives
    // one U+FFFD, written EF BF BD. The expected literal is split before B because B is a hex
    // digit and would otherwise be read as part of \xBD.
    EXPECT_EQ(must_query(f.store(), "SELECT CAST(x'41ff42e282' AS TEXT)").rows,
              (std::vector<std::vector<Json>>{{"A\xEF\xBF\xBD" "B\xEF\xBF\xBD"}}));
    // Semicolons, blanks and comments after the first statement do not count as a second one,
    // unlike "SELECT 1; SELECT 2" in the malformed cases.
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
    // This row gives the DELETE and UPDATE statements something to hit, and it is the extra one in
    // the cart count at the end.
    ASSERT_TRUE(save_pending_cart(f.store(), {"cart-0", "A", std::nullopt, Json{{"n", 0}}, ""}));
    // The first keyword is not enough to judge by: a WITH can lead to a DELETE, and a SELECT can
    // call sqlcipher_export or load_extension. BEGIN and SAVEPOINT change no row but would leave a
    // transaction open, and reading sqlite_master is refused although it writes nothing.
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
    // Sequence number of the last recorded event, 0 before the first. It is fed into the next
    // draft, so the events form one run across all the refused statements.
    int64_t head = 0;
    for (const auto& sql : refused) {
        const auto result = query_read_only(f.store(), sql, {});
        // ASSERT is needed here because the next lines read error(), which calls for a failed
        // result.
        ASSERT_FALSE(result) << sql;
        EXPECT_EQ(result.error().kind, ErrorKind::LocalQueryNotReadonly) << sql;
        EXPECT_EQ(result.error().message(), "requête refusée : seules les lectures sont permises");
        // Autocommit is on only while no transaction is open. A BEGIN or SAVEPOINT that got
        // through shows here, before append_event runs on the same connection.
        EXPECT_TRUE(sqlite3_get_autocommit(f.store().handle())) << sql;

        // On the first pass head is 0, so the event is ev-1; it is recorded with seq 1 and the
        // cart saved below is cart-1.
        auto recorded = append_event(f.store(), f.key(), testing::sale_draft(head, fmt::format("ev-{}", head + 1)));
        ASSERT_TRUE(recorded) << sql << ": " << recorded.error().message();
        head = recorded->seq;
        ASSERT_TRUE(save_pending_cart(f.store(), {fmt::format("cart-{}", head), "A", std::nullopt, Json{}, ""}));
    }
    // These are the files that the cipher_log, ATTACH and VACUUM INTO statements name; one of them
    // on disk would mean its statement ran in spite of the error returned.
    for (const char* file : {"cipher.log", "plain.db", "copy.db"}) EXPECT_FALSE(fs::exists(dir / file)) << file;

    // A second connection with the vault's key sees every write: nothing was re-keyed or left uncommitted.
    auto other = open_encrypted_db(dir / "pos.db", testing::fixture_db_key());
    ASSERT_TRUE(other) << other.error().message();
    LocalStore reader(std::move(*other), f.store().shared_clock());
    // The 30 refused statements above each add one event and one cart. So head ends at 30, with 30
    // outbox rows and, counting cart-0, 31 carts.
    EXPECT_EQ(must_query(reader, "SELECT count(*) FROM local_outbox").rows[0][0], head);
    EXPECT_EQ(must_query(reader, "SELECT count(*) FROM local_pending_carts").rows[0][0], head + 1);
}

TEST(Query, CommonTableExpressionsAndJsonTablesAreReads) {
    StoreFixture f;
    ASSERT_TRUE(save_pending_cart(f.store(), {"cart-1", "A", std::nullopt, Json{{"n", 1}}, ""}));
    struct Case { const char* sql; std::vector<std::vector<Json>> rows; };
    // The recursive case yields 1, 2, 3 and 4, hence 4 rows. In the json_tree case the object and
    // the array have a null atom, so only the number at $.a[0] is left. JSON_EACH in capitals
    // checks that function names match in any case, and the last case reads the value 1 from the
    // cart saved above.
    const Case cases[] = {
        {"WITH c AS (SELECT 1 AS x) SELECT count(*) FROM c", {{1}}},
        {"WITH c AS (SELECT 1 AS x UNION ALL SELECT 2) SELECT sum(x) FROM c", {{3}}},
        {"WITH c AS (SELECT cart_id FROM local_pending_carts) SELECT count(*) FROM c", {{1}}},
        {"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4) SELECT count(*) FROM n", {{4}}},
        {"SELECT value FROM json_each('[5,6]') ORDER BY value", {{5}, {6}}},
        {"SELECT count(*) FROM JSON_EACH('[5,6]')", {{2}}},
        {"SELECT fullkey FROM json_tree('{\"a\":[1]}') WHERE atom IS NOT NULL", {{"$.a[0]"}}},
        {"SELECT j.value FROM local_pending_carts, json_each(local_pending_carts.data) AS j", {{1}}},
    };
    for (const auto& c : cases) EXPECT_EQ(must_query(f.store(), c.sql).rows, c.rows) << c.sql;

    // What protects the database stays refused behind any of them.
    for (const char* sql : {"WITH c AS (SELECT name FROM sqlite_master) SELECT count(*) FROM c",
                            "WITH sqlite_master AS (SELECT 1) SELECT count(*) FROM sqlite_master",
                            "SELECT count(*) FROM sqlite_master", "SELECT count(*) FROM temp.sqlite_master",
                            "WITH c AS (SELECT 1) DELETE FROM local_pending_carts",
                            "SELECT * FROM pragma_table_info('local_outbox')", "SELECT count(*) FROM json_each(1) "
                            "JOIN pragma_table_info('local_outbox')"}) {
        EXPECT_EQ(error_code(query_read_only(f.store(), sql, {})), "LOCAL_QUERY_NOT_READONLY") << sql;
    }
    // The cart is still there, so the DELETE placed behind a WITH had no effect.
    EXPECT_EQ(f.count("local_pending_carts"), 1);
}

// Each runaway read is stopped with a clear detail, and the connection serves the next read and write.
TEST(Query, RunawayReadsAreStoppedAndTheConnectionStaysUsable) {
    StoreFixture f;
    struct Case { const char* sql; std::string detail; };
    // Each case can hit just one limit first. In the first, x starts at 1 and grows, so x < 0
    // never yields a row and only time can end it. The second yields a row at each step. The third
    // asks for 5000 rows of 20,000 bytes, 100,000,000 in all. The fourth answers a single small
    // number but must build one value of 34,000,033 bytes, 34 pieces and 33 commas, and the detail
    // is SQLite's own text.
    const Case cases[] = {
        {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c WHERE x < 0",
         fmt::format("base locale : requête interrompue après {} s", QUERY_TIME_LIMIT_MS / 1000)},
        {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c",
         fmt::format("base locale : réponse trop grande (plus de {} mille lignes)", QUERY_MAX_ROWS / 1000)},
        {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 5000) "
         "SELECT printf('%.*c', 20000, 'x') FROM c",
         fmt::format("base locale : réponse trop grande (plus de {} Mio)", QUERY_MAX_BYTES >> 20)},
        {"SELECT length(group_concat(printf('%.*c', 1000000, 'x'))) FROM json_each('[1,2,3,4,5,6,7,8,9,10,11,12,13,14,"
         "15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34]')",
         "base locale : string or blob too big"},
    };
    int64_t head = 0;
    for (const auto& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        const auto result = query_read_only(f.store(), c.sql, {});
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(result) << c.sql;
        EXPECT_EQ(result.error().kind, ErrorKind::LocalDbError) << c.sql;
        EXPECT_EQ(result.error().message(), c.detail) << c.sql;
        // The five seconds on top of the limit leave room for a slow machine, while a query that
        // is not interrupted still fails the test.
        EXPECT_LT(took, std::chrono::milliseconds(QUERY_TIME_LIMIT_MS + 5'000)) << c.sql;
        EXPECT_TRUE(sqlite3_get_autocommit(f.store().handle())) << c.sql;

        // The limits apply per query: a value of 100,000 characters is still built right after a
        // stopped read, and the event below checks that writing works too.
        EXPECT_EQ(must_query(f.store(), "SELECT length(printf('%.*c', 100000, 'x'))").rows[0][0], 100000);
        auto recorded = append_event(f.store(), f.key(), testing::sale_draft(head, fmt::format("ev-{}", head + 1)));
        ASSERT_TRUE(recorded) << c.sql << ": " << recorded.error().message();
        head = recorded->seq;
    }
    // A text that printf cannot build within the value cap comes back null, as the library has it, without
    // first taking the memory it asked for.
    EXPECT_EQ(must_query(f.store(), "SELECT printf('%.*c', 999999999, 'x')").rows,
              (std::vector<std::vector<Json>>{{nullptr}}));
    // Right at the caps is still an answer.
    EXPECT_EQ(must_query(f.store(), fmt::format("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                                                "LIMIT {}) SELECT x FROM c", QUERY_MAX_ROWS))
                  .rows.size(),
              QUERY_MAX_ROWS);
}

TEST(Query, RollsBackATransactionFoundOpen) {
    StoreFixture f;
    // The transaction is opened outside query_read_only and left open, as if an earlier caller had
    // not finished.
    ASSERT_TRUE(f.store().exec("BEGIN"));
    ASSERT_TRUE(f.store().exec("INSERT INTO local_pending_carts VALUES ('stray', 'A', NULL, '{}', 'now')"));
    // A connection sees its own uncommitted rows, so a count of 1 would mean the stray insert was
    // still pending. The 0 shows that it was rolled back before the read, not committed.
    EXPECT_EQ(must_query(f.store(), "SELECT count(*) FROM local_pending_carts").rows[0][0], 0);
    EXPECT_TRUE(sqlite3_get_autocommit(f.store().handle()));
}

TEST(Query, ReadsTheFullTextTableAndUsualFunctions) {
    StoreFixture f;
    ASSERT_TRUE(f.store().exec("INSERT INTO catalog_products_fts (product_id, name_fr, sku, extra_terms) "
                               "VALUES ('p1', 'vis inox', 'v-1', '')"));
    // FTS5's bm25 is negative for a match, so the comparison gives 1 without fixing an exact
    // score. The parameter is a quoted term followed by a star, which makes it a prefix search.
    EXPECT_EQ(must_query(f.store(),
                         "SELECT product_id, bm25(catalog_products_fts) < 0 FROM catalog_products_fts "
                         "WHERE catalog_products_fts MATCH ?1 ORDER BY rank",
                         {"\"inox\"*"})
                  .rows,
              (std::vector<std::vector<Json>>{{"p1", 1}}));
    // SQLite's built-in lower folds ASCII letters only, so É stays as it is while A becomes a. The
    // window count runs over the single row of the answer and gives 1.
    EXPECT_EQ(must_query(f.store(), "SELECT json_extract(?1, '$.a'), lower('ÉA'), coalesce(NULL, 3), "
                                    "count(*) OVER ()",
                         {R"({"a":5})"})
                  .rows,
              (std::vector<std::vector<Json>>{{5, "Éa", 3, 1}}));
}

}  // namespace
}  // namespace pos
