// Reads, catalogue lookups and training through the command channel, on an enrolled register.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "src/tests/enrolled_till.h"

namespace pos {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
using pos::testing::EnrolledTill;
using pos::testing::Harness;

// Sorts the product ids so that a comparison does not depend on the ranking of the hits. The
// answer must hold "ok": on a const JSON object, operator[] does not add a missing key, so an
// error answer may not be passed here.
std::vector<std::string> ids(const ojson& answer) {
    std::vector<std::string> out;
    for (const auto& hit : answer["ok"]) out.push_back(hit["product_id"]);
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(EnrolledTill, BarcodesAndSearchAfterAPull) {
    pull_catalogue();
    Harness& h = *harness;
    // The raw text is compared here, which pins the key order and the explicit null for a product
    // found without a packaging.
    EXPECT_EQ(h.call_raw("find_barcode", {{"code", "6130000000011"}}),
              R"({"ok":{"product_id":"p1","packaging_id":null,"matched_barcode":"6130000000011"}})");
    // An unknown barcode is a normal answer with a null result, not an error.
    EXPECT_EQ(h.call("find_barcode", {{"code", "0000000000000"}}), (ojson{{"ok", nullptr}}));
    struct Case { const char* text; std::vector<std::string> found; };
    // Letter case does not matter, a word may be cut short as in "menui", Arabic text is searched
    // as well, and a text that matches nothing gives an empty list, not an error.
    const Case cases[] = {
        {"marteau", {"p1"}},        {"MARTEAU menui", {"p1"}}, {"pate", {"p3"}},
        {"معجون", {"p3"}},          {"vis 6x40", {"p4"}},      {"introuvable", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(h.call("search_products", {{"text", c.text}, {"limit", 12}})), c.found) << c.text;
}

TEST_F(EnrolledTill, QueryReadsAndRefusesEverythingElseWithoutHarmingLaterWrites) {
    pull_catalogue();
    Harness& h = *harness;
    // The parameter is bound to ?1, and the rows come back as arrays in the order of the columns
    // list.
    EXPECT_EQ(h.call_raw("query", {{"sql", "SELECT id, sku FROM catalog_products WHERE id = ?1"}, {"params", {"p2"}}}),
              R"({"ok":{"columns":["id","sku"],"rows":[["p2","S2"]]}})");
    // Two of the refused statements name this file as their target. Its absence at the end shows
    // that neither of them got as far as creating it.
    const std::string plain_copy = (dir.path() / "plain.db").string();
    // The verdict cannot rest on the first word: sqlcipher_export and load_extension are called
    // from a SELECT, and BEGIN or SAVEPOINT change no row but would leave a transaction open on
    // their connection. All of them must answer the same code, so a statement that failed for some
    // other reason, such as a missing database, would show up here as well.
    const std::vector<std::string> refused = {
        "BEGIN",
        "SAVEPOINT s",
        "PRAGMA rekey = 'x'",
        "PRAGMA cipher_log = '" + (dir.path() / "cipher.log").string() + "'",
        "ATTACH DATABASE '" + plain_copy + "' AS plain KEY ''",
        "SELECT sqlcipher_export('plain')",
        "DELETE FROM local_pending_carts",
        "UPDATE catalog_products SET sku = 'X'",
        "SELECT load_extension('x')",
        "VACUUM INTO '" + plain_copy + "'",
    };
    for (const auto& sql : refused) {
        const auto answer = h.call("query", {{"sql", sql}, {"params", json::array()}});
        EXPECT_EQ(answer["err"]["code"], "LOCAL_QUERY_NOT_READONLY") << sql << " → " << answer.dump();
    }
    // A second statement is never prepared: the store refuses the text as a whole.
    EXPECT_EQ(h.call("query", {{"sql", "SELECT 1; DELETE FROM catalog_products"}, {"params", json::array()}}),
              (ojson{{"err", {{"code", "LOCAL_DB_ERROR"}, {"detail", "base locale : une seule instruction est permise"}}}}));
    // Reads through a common table expression or a JSON table are answered; a runaway read is stopped.
    EXPECT_EQ(h.call_raw("query", {{"sql", "WITH c AS (SELECT id FROM catalog_products) SELECT count(*) FROM c"},
                                   {"params", json::array()}}),
              R"x({"ok":{"columns":["count(*)"],"rows":[[4]]}})x");
    // The parameter is the text [7], which json_each splits into rows; the value comes back as the
    // number 7, not as a string.
    EXPECT_EQ(h.call_raw("query", {{"sql", "SELECT value FROM json_each(?1)"}, {"params", {"[7]"}}}),
              R"({"ok":{"columns":["value"],"rows":[[7]]}})");
    // This recursion has no end condition, so without the row limit the call would never return.
    // The answer is an error, not the first rows cut off at the limit.
    EXPECT_EQ(h.call("query", {{"sql", "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c"},
                               {"params", json::array()}}),
              (ojson{{"err", {{"code", "LOCAL_DB_ERROR"},
                              {"detail", "base locale : réponse trop grande (plus de 100 mille lignes)"}}}}));
    // The draft expects head 0 and gets seq 1, so none of the statements above moved the journal
    // or left it unable to write.
    EXPECT_EQ(h.call("record_event", {{"draft", draft(0, "after-queries")}})["ok"]["seq"], 1);
    const ojson cart = {{"cart_id", "c1"}, {"slot", "A"}, {"data", {{"lines", json::array()}}},
                        {"updated_at", "2026-03-01T08:05:09.042Z"}};
    EXPECT_EQ(h.call("save_cart", {{"cart", cart}}), (ojson{{"ok", nullptr}}));
    // The harness must have ended before the counts, so that they show what was really stored and
    // not what the running process remembers.
    EXPECT_EQ(h.finish(), 0);

    LocalStore live = open_live();
    EXPECT_EQ(count(live, "local_outbox"), 1);
    EXPECT_EQ(count(live, "local_pending_carts"), 1);
    // Still four products, as the count through the common table expression gave: the DELETE
    // hidden behind the semicolon did not run.
    EXPECT_EQ(count(live, "catalog_products"), 4);
    EXPECT_FALSE(std::filesystem::exists(plain_copy));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "cipher.log"));
}

TEST_F(EnrolledTill, TrainingKeepsItsEventsAwayFromTheLiveJournal) {
    pull_catalogue();
    Harness& h = *harness;
    hold_sync();  // the live event stays pending, so the count below shows what the live journal holds
    ASSERT_EQ(h.call("record_event", {{"draft", draft(0, "live-1")}})["ok"]["seq"], 1);
    // Kept for the comparison after training_exit: the live head must come back with the same seq
    // and the same hash.
    const ojson live_head = h.call("chain_head")["ok"];

    const ojson training = h.call("training_enter");
    ASSERT_TRUE(training.contains("ok")) << training.dump();
    EXPECT_EQ(training["ok"]["ticket_prefix"], "FORMATION");
    EXPECT_EQ(training["ok"]["training"], true);
    EXPECT_EQ(h.call("get_identity")["ok"]["ticket_prefix"], "FORMATION");
    EXPECT_EQ(h.call("app_info")["ok"]["training"], true);
    EXPECT_EQ(h.call("app_info")["ok"]["enrolled"], true);
    // The training journal starts at seq 0 from the register's genesis hash, although the live
    // journal already stands at 1.
    EXPECT_EQ(h.call("chain_head"), (ojson{{"ok", {{"seq", 0}, {"hash", identity["genesis_hash"]}}}}));
    // The catalogue pulled before the entry can be searched in training too.
    EXPECT_EQ(ids(h.call("search_products", {{"text", "marteau"}, {"limit", 12}})), std::vector<std::string>{"p1"});
    // Training counts its own sequence: the drafts expect heads 0 and 1 and get 1 and 2. Had they
    // gone to the live journal, the first would have been refused, since the head there is 1.
    EXPECT_EQ(h.call("record_event", {{"draft", draft(0, "training-1")}})["ok"]["seq"], 1);
    EXPECT_EQ(h.call("record_event", {{"draft", draft(1, "training-2")}})["ok"]["seq"], 2);
    EXPECT_EQ(h.call("sync_status")["ok"]["pending_ops"], 1);  // the live journal only

    EXPECT_EQ(h.call("training_exit"), (ojson{{"ok", nullptr}}));
    // Leaving twice is allowed: the second call finds training already off and gives the same
    // answer.
    EXPECT_EQ(h.call("training_exit"), (ojson{{"ok", nullptr}}));
    EXPECT_EQ(h.call("chain_head"), (ojson{{"ok", live_head}}));
    EXPECT_EQ(h.finish(), 0);

    LocalStore live = open_live();
    EXPECT_EQ(count(live, "local_outbox"), 1);
    // The text after the table name goes into the count as a condition. Both training event ids
    // begin with "training-", so one that slipped into the live journal would be counted.
    EXPECT_EQ(count(live, "local_outbox WHERE event_id LIKE 'training-%'"), 0);
    // An unencrypted SQLite file starts with a 16-byte header: these 15 characters and a zero
    // byte. Finding anything else shows that the training file is not stored as a plain database.
    // The size is checked first, since the iterators below need at least 15 bytes.
    const auto header = testing::read_bytes(data() / "training.db");
    ASSERT_GE(header.size(), 16u);
    EXPECT_NE(std::string(header.begin(), header.begin() + 15), "SQLite format 3");
}

// An entry whose copy fails half-way answers the database error; training stays off and the live journal serves.
TEST_F(EnrolledTill, ATrainingEntryThatFailsHalfWayLeavesTrainingOff) {
    pull_catalogue();
    Harness& h = *harness;
    {
        // The extra column in the live iam_users is what this test changes before the entry, and
        // it makes the copy fail. The block closes this second connection before the harness is
        // called again.
        LocalStore live = open_live();
        ASSERT_TRUE(live.exec("ALTER TABLE iam_users ADD COLUMN nickname TEXT"));
    }
    EXPECT_EQ(h.call("training_enter")["err"]["code"], "LOCAL_DB_ERROR");
    EXPECT_EQ(h.call("app_info")["ok"]["training"], false);
    // The prefix must be the enrolled one again, not FORMATION: a failed entry may not leave the
    // identity half switched.
    EXPECT_EQ(h.call("get_identity")["ok"]["ticket_prefix"], identity["ticket_prefix"]);
    // The event takes seq 1 in the live journal, so the failed copy left no lock or open
    // transaction that would stop a write.
    EXPECT_EQ(h.call("record_event", {{"draft", draft(0, "live-1")}})["ok"]["seq"], 1);
    EXPECT_EQ(ids(h.call("search_products", {{"text", "marteau"}, {"limit", 12}})), std::vector<std::string>{"p1"});
    EXPECT_EQ(h.finish(), 0);
    EXPECT_TRUE(std::filesystem::exists(data() / "training.db"));  // the partial copy stays until the next entry
}

}  // namespace
}  // namespace pos
