// Recording an event: the seal and the chain an outside checker follows, its fact rows, and refusals, replays and
// clock rollbacks that write nothing or what they must.
#include <gtest/gtest.h>

#include <functional>

#include "build_config.h"
#include "core/src/schema.h"
#include "core/src/store.h"
#include "core/tests/chain_verifier.h"
#include "core/tests/store_fixture.h"

namespace pos {
namespace {

using testing::kStartMs;
using testing::sale_draft;
using testing::StoreFixture;

// What the outside checker is given: the genesis label and the register's identity, and not the
// genesis hash the store keeps. Another label makes the checker expect a different start of the
// chain.
verifier::RegisterKeys register_keys(const Identity& id, std::string label = build_config::genesis_label) {
    return {std::move(label), id.tenant_id, id.register_id, id.public_key_b64};
}

// For drafts that must go through. A refusal fails the test without stopping it, and the caller
// goes on with a default Recorded.
Recorded record(StoreFixture& f, const EventDraft& draft) {
    auto recorded = append_event(f.store(), f.key(), draft);
    EXPECT_TRUE(recorded) << recorded.error().code() << " " << recorded.error().message();
    return recorded.value_or(Recorded{});
}

// Everything a recording may touch, as text, to show that a refusal changed nothing.
std::vector<std::vector<std::string>> snapshot(StoreFixture& f) {
    std::vector<std::vector<std::string>> all;
    // Each query is ordered, so two snapshots of the same content are equal whatever order the
    // rows would otherwise come in. local_sync_state holds the chain head, the highest device time
    // and the rollback note.
    for (const char* sql : {"SELECT * FROM local_outbox ORDER BY seq", "SELECT * FROM local_sync_state ORDER BY key",
                            "SELECT * FROM local_pending_carts ORDER BY cart_id",
                            "SELECT * FROM sales_sales ORDER BY id", "SELECT * FROM sales_sale_lines ORDER BY id",
                            "SELECT * FROM sales_payments ORDER BY id",
                            "SELECT * FROM treasury_cash_movements ORDER BY id"}) {
        for (auto& row : f.rows(sql)) all.push_back(std::move(row));
        // Marks the end of a table, so a row that left one table and turned up in the next cannot
        // give the same list.
        all.push_back({"--"});
    }
    return all;
}

void park_cart(StoreFixture& f, const std::string& cart_id) {
    // ASSERT_TRUE returns from this helper only; the test that called it runs on.
    ASSERT_TRUE(save_pending_cart(f.store(), {cart_id, "A", "user-1", Json{{"lines", 5}}, ""}));
}

// With nothing recorded the head is at 0, so the draft expects 0 and the event gets 1. Its
// prev_hash is the register's genesis hash, as there is no earlier event to point to.
TEST(AppendEvent, FirstEventFollowsTheGenesisAndWritesEverythingInOneGo) {
    StoreFixture f;
    park_cart(f, "cart-1");
    const Recorded r = record(f, sale_draft(0, "ev-1", 5, "cart-1"));
    EXPECT_EQ(r.seq, 1);
    EXPECT_EQ(r.event_id, "ev-1");
    EXPECT_FALSE(r.replayed);
    EXPECT_EQ(r.device_time, "2026-03-01T08:05:09.042Z");
    // The whole text is compared, so the order of the keys counts as well as their values. The
    // doubled braces are how fmt writes a literal brace.
    EXPECT_EQ(recorded_to_json(r).dump(),
              fmt::format(R"({{"seq":1,"event_id":"ev-1","hash":"{}","device_time":"{}","replayed":false}})", r.hash,
                          r.device_time));

    const auto outbox = f.rows("SELECT seq, event_id, type, schema_version, user_id, device_time, prev_hash, hash, "
                               "envelope FROM local_outbox");
    ASSERT_EQ(outbox.size(), 1u);
    EXPECT_EQ(outbox[0][0], "1");
    EXPECT_EQ(outbox[0][2], "sales.sale.recorded");
    EXPECT_EQ(outbox[0][4], "user-1");
    EXPECT_EQ(outbox[0][6], f.identity().genesis_hash);
    EXPECT_EQ(outbox[0][7], r.hash);
    EXPECT_TRUE(outbox[0][8].starts_with(R"({"device_time":"2026-03-01T08:05:09.042Z","event_id":"ev-1","hash":)"));

    // The header row of the draft has none of these columns. The recording fills them from the
    // draft, the identity, the clock and the new sequence number.
    EXPECT_EQ(f.rows("SELECT event_id, user_id, register_id, device_time, event_seq, tenant_id, store_id "
                     "FROM sales_sales"),
              (std::vector<std::vector<std::string>>{
                  {"ev-1", "user-1", "register-1", r.device_time, "1", "tenant-1", "store-1"}}));
    EXPECT_EQ(f.count("sales_sale_lines"), 5);
    EXPECT_EQ(f.rows("SELECT tenant_id, event_seq FROM sales_payments"),
              (std::vector<std::vector<std::string>>{{"tenant-1", "1"}}));
    // The draft named cart-1, so the parked cart went away with the recording of its sale.
    EXPECT_EQ(f.count("local_pending_carts"), 0);

    // State values are stored as JSON, which is why the time has quotes inside the text. Both rows
    // are stamped with the event's device time.
    EXPECT_EQ(f.rows("SELECT value, updated_at FROM local_sync_state WHERE key IN ('chain_head', 'max_device_time') "
                     "ORDER BY key"),
              (std::vector<std::vector<std::string>>{
                  {fmt::format(R"({{"seq":1,"hash":"{}"}})", r.hash), r.device_time},
                  {fmt::format(R"("{}")", r.device_time), r.device_time}}));
    EXPECT_EQ(*current_chain_head(f.store()), (ChainHead{1, r.hash}));
}

// The header names its own tenant and store and keeps both. The payment names neither and gets the
// tenant of the identity.
TEST(AppendEvent, OwnTenantIsKeptAndStoreIdOnlyWhereTheTableHasOne) {
    StoreFixture f;
    EventDraft draft = sale_draft(0, "ev-1", 1);
    draft.projections[0].row["tenant_id"] = "tenant-other";
    draft.projections[0].row["store_id"] = "store-other";
    // Without a user, both the fact row and the outbox row hold a null, not an empty text.
    draft.user_id = std::nullopt;
    draft.payload["weight"] = 2.0;  // stored as 2.0, hashed as 2
    record(f, draft);
    EXPECT_EQ(f.rows("SELECT tenant_id, store_id, user_id FROM sales_sales"),
              (std::vector<std::vector<std::string>>{{"tenant-other", "store-other", "NULL"}}));
    EXPECT_EQ(f.rows("SELECT tenant_id FROM sales_payments"), (std::vector<std::vector<std::string>>{{"tenant-1"}}));
    EXPECT_EQ(f.rows("SELECT user_id FROM local_outbox"), (std::vector<std::vector<std::string>>{{"NULL"}}));
    EXPECT_NE(f.rows("SELECT envelope FROM local_outbox")[0][0].find(R"("weight":2.0)"), std::string::npos);
    // The checker must reach the hash of the whole number 2 from a stored text that says 2.0;
    // hashing the envelope's text as it stands would not match.
    EXPECT_EQ(verifier::verify_chain(verifier::read_outbox(f.store().handle()), register_keys(f.identity())),
              std::nullopt);
}

// Records six events, then reads the outbox rows back for the checker. Each TEST_F gets a new
// object, so a test has its own store and its own chain.
class ChainVerification : public ::testing::Test {
protected:
    void SetUp() override {
        ChainHead head{0, f.identity().genesis_hash};
        for (int i = 0; i < 6; ++i) {
            // The sales have 1, 2, 3, 1, 2 and 3 lines, so the envelopes differ in more than their
            // ids. Each draft expects the sequence number the previous recording returned,
            // starting from 0.
            EventDraft draft = sale_draft(head.seq, fmt::format("ev-{}", i), 1 + i % 3);
            if (i == 2) draft.payload["\xf0\x9f\x98\x80"] = "emoji name";  // UTF-16 order matters here
            // An empty key, a tab in a key and a control character in a value bring JSON escaping
            // into the hashed text, where the seal and the checker have to agree byte for byte.
            if (i == 3) draft.payload[""] = Json{{"\xee\x80\x80", 1}, {"a\tb", "x\x01y"}};
            if (i == 4) draft.user_id = std::nullopt;
            const Recorded r = record(f, draft);
            head = {r.seq, r.hash};
            // Gives each event its own device time: 08:05:09.042, then 08:05:10.542, and so on.
            f.clock().advance(1500);
        }
        rows = verifier::read_outbox(f.store().handle());
        // The end of the chain is taken from what append_event returned, not read back from the
        // outbox that the tests go on to alter.
        stored_head = verifier::Head{head.seq, head.hash};
    }

    std::optional<std::string> verify(const std::vector<verifier::OutboxRow>& r,
                                      std::string label = build_config::genesis_label) {
        // The stored head is what gives away a removed last event: the five rows left still link
        // up from the genesis, but they end before the head.
        return verifier::verify_chain(r, register_keys(f.identity(), std::move(label)), stored_head);
    }

    StoreFixture f;
    std::vector<verifier::OutboxRow> rows;
    verifier::Head stored_head;
};

TEST_F(ChainVerification, AnOutsideCheckerAcceptsEveryRecordedEvent) {
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(verify(rows), std::nullopt);
}

TEST_F(ChainVerification, CatchesEveryKindOfTampering) {
    struct Case {
        const char* name;
        // Changes a copy of the recorded rows. The wrong genesis case leaves the rows alone and
        // passes another label instead.
        std::function<void(std::vector<verifier::OutboxRow>&)> tamper;
        std::string label = build_config::genesis_label;
    };
    const Case cases[] = {
        {"changed payload",
         [](auto& r) {
             // The other columns of the row and the hash inside the envelope stay as recorded, so
             // the change shows when the hash is computed again from the content.
             auto env = Json::parse(r[2].envelope);
             env["payload"]["total_cents"] = 1;
             r[2].envelope = env.dump();
         }},
        {"removed event", [](auto& r) { r.erase(r.begin() + 3); }},
        {"removed last event", [](auto& r) { r.pop_back(); }},
        {"swapped pair",
         [](auto& r) {
             // Swapping the rows and then their seq values leaves the numbers running from 1 to 6.
             // The third event now stands at 2 and the second at 3, so it is the links between
             // hashes that no longer fit.
             std::swap(r[1], r[2]);
             std::swap(r[1].seq, r[2].seq);
         }},
        {"wrong genesis", [](auto&) {}, "quillabrook-genesis-v2"},
        {"resigned with another key",
         [](auto& r) {
             // The envelope and the signature column are replaced together and agree with each
             // other. To catch this the checker has to hold the signature against the register's
             // own public key.
             auto other = SigningKey::from_seed(testing::fixture_seed(0x22));
             auto env = Json::parse(r[0].envelope);
             auto sealed = seal_envelope(*other, env);
             r[0].envelope = sealed->dump();
             r[0].signature = (*sealed)["signature"];
         }},
    };
    for (const auto& c : cases) {
        // A new copy for each case, so one case's changes do not reach the next.
        auto tampered = rows;
        c.tamper(tampered);
        EXPECT_NE(verify(tampered, c.label), std::nullopt) << c.name;
    }
}

// Each refusal leaves the outbox, the fact rows, the carts and the state rows (clock state included) as they were.
TEST(AppendEvent, EveryRefusalWritesNothing) {
    StoreFixture f;
    park_cart(f, "cart-1");
    record(f, sale_draft(0, "ev-0", 1));
    // Ten minutes behind: a recording that went through would write clock_rollback.
    f.clock().set(kStartMs - 600'000);

    struct Case {
        const char* name;
        std::function<void(EventDraft&)> change;
        const char* code;
        // Null when only the code is compared, as for the errors raised by writing the JSON or by
        // the database.
        const char* message;
    };
    // The cases run from checks on the draft itself to failures in the database. A payment without
    // its amount, or one sent twice, is the last row of the draft, so an unchanged snapshot also
    // shows that the rows before it do not stay behind.
    const Case cases[] = {
        {"bad type", [](EventDraft& d) { d.type = "sales.Sale.recorded"; }, "INVALID_REQUEST",
         "type d'événement invalide : sales.Sale.recorded"},
        {"two-part type", [](EventDraft& d) { d.type = "sales.sale"; }, "INVALID_REQUEST",
         "type d'événement invalide : sales.sale"},
        {"reference table", [](EventDraft& d) { d.projections.push_back({"catalog_products", {{"id", "p"}}}); },
         "LOCAL_TABLE_NOT_ALLOWED", "table non autorisée : catalog_products"},
        {"local table", [](EventDraft& d) { d.projections.push_back({"local_outbox", {{"seq", 9}}}); },
         "LOCAL_TABLE_NOT_ALLOWED", "table non autorisée : local_outbox"},
        {"core-filled column", [](EventDraft& d) { d.projections[1].row["event_seq"] = 4; }, "INVALID_REQUEST",
         "sales_sale_lines.event_seq est rempli par le noyau"},
        {"unknown column", [](EventDraft& d) { d.projections[0].row["colour"] = "red"; }, "LOCAL_COLUMN_UNKNOWN",
         "colonne inconnue sales_sales.colour"},
        {"unknown column before event_id",
         [](EventDraft& d) {
             // This name sorts before event_id, so the unknown column is reported although the row
             // also sets a column the core fills.
             d.projections[0].row["aaa"] = 1;
             d.projections[0].row["event_id"] = "x";
         },
         "LOCAL_COLUMN_UNKNOWN", "colonne inconnue sales_sales.aaa"},
        {"event_id before unknown column",
         [](EventDraft& d) {
             // Added first, yet the error is about event_id: the columns are checked in the order
             // of their names, not in the order they were set.
             d.projections[0].row["zzz"] = 1;
             d.projections[0].row["event_id"] = "x";
         },
         "INVALID_REQUEST", "sales_sales.event_id est rempli par le noyau"},
        {"head moved", [](EventDraft& d) { d.expected_head_seq = 5; }, "CHAIN_HEAD_MOVED",
         "tête de chaîne déplacée (attendu 5, trouvé 1)"},
        {"stale head", [](EventDraft& d) { d.expected_head_seq = 0; }, "CHAIN_HEAD_MOVED",
         "tête de chaîne déplacée (attendu 0, trouvé 1)"},
        {"fraction in payload", [](EventDraft& d) { d.payload["lines"][1]["qty"] = 1.5; }, "JCS_UNSUPPORTED_VALUE",
         "canonicalisation : JCS_NON_INTEGER_NUMBER at $.payload.lines[1].qty"},
        {"envelope not writable", [](EventDraft& d) { d.payload["note"] = "\xff\xfe"; }, "LOCAL_DATA_INVALID",
         nullptr},
        {"fact row breaks a constraint", [](EventDraft& d) { d.projections.back().row.erase("amount_cents"); },
         "LOCAL_DB_ERROR", nullptr},
        {"duplicate fact row", [](EventDraft& d) { d.projections.push_back(d.projections.back()); },
         "LOCAL_DB_ERROR", nullptr},
    };
    const auto before = snapshot(f);
    for (const auto& c : cases) {
        // Without the change this draft would be recorded: it expects head 1, left by ev-0, and
        // names the parked cart. The refusal therefore comes from what the case changed.
        EventDraft draft = sale_draft(1, "ev-new", 2, "cart-1");
        c.change(draft);
        auto recorded = append_event(f.store(), f.key(), draft);
        ASSERT_FALSE(recorded) << c.name;
        EXPECT_EQ(recorded.error().code(), c.code) << c.name << ": " << recorded.error().message();
        if (c.message) {
            EXPECT_EQ(recorded.error().message(), c.message) << c.name;
        }
        // Compared after each case, as they share one store: a row left behind is blamed on the
        // case that wrote it.
        EXPECT_EQ(snapshot(f), before) << c.name;
    }
    // The error also carries the two positions as numbers, expected in n1 and found in n2, so a
    // caller need not read them out of the message.
    auto moved = append_event(f.store(), f.key(), sale_draft(7, "ev-new"));
    EXPECT_EQ(moved.error().n1, 7);
    EXPECT_EQ(moved.error().n2, 1);
}

// The store is migrated, so the refusal comes from the missing identity and not from missing
// tables. The empty state table shows that the attempt did not even note the device time.
TEST(AppendEvent, NoIdentityIsNotEnrolledAndWritesNothing) {
    StoreFixture f(/*enrolled=*/false);
    auto recorded = append_event(f.store(), f.key(), sale_draft(0, "ev-1"));
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error().kind, ErrorKind::RegisterNotEnrolled);
    EXPECT_EQ(f.count("local_outbox"), 0);
    EXPECT_EQ(f.count("local_sync_state"), 0);
}

// The event id is looked up before the head is compared. The draft expects 0 while the head is at
// 2, so with the two steps the other way round a retry would be answered with CHAIN_HEAD_MOVED
// instead of the first result.
TEST(AppendEvent, AReplayAnswersTheFirstRecordingAndWritesNothing) {
    StoreFixture f;
    const EventDraft draft = sale_draft(0, "ev-1");
    const Recorded first = record(f, draft);
    f.clock().advance(60'000);
    record(f, sale_draft(1, "ev-2"));
    f.clock().set(kStartMs - 3'600'000);  // even a clock that went back writes nothing on a replay
    const auto before = snapshot(f);

    auto again = append_event(f.store(), f.key(), draft);  // stale expected head
    ASSERT_TRUE(again) << again.error().message();
    // Sequence number, hash and device time are those of the first recording, not of the retry;
    // only the replayed flag differs.
    EXPECT_EQ(*again, (Recorded{first.seq, "ev-1", first.hash, first.device_time, true}));
    EXPECT_EQ(snapshot(f), before);

    // The checks before the lookup still hold for a replayed id.
    EventDraft invalid = draft;
    invalid.type = "sales.sale";
    EXPECT_EQ(append_event(f.store(), f.key(), invalid).error().kind, ErrorKind::InvalidRequest);
    // Back to the valid draft, so the second error comes from the column alone.
    invalid = draft;
    invalid.projections[0].row["colour"] = "red";
    EXPECT_EQ(append_event(f.store(), f.key(), invalid).error().kind, ErrorKind::LocalColumnUnknown);
}

TEST(AppendEvent, ClockRollbackNeedsMoreThanFiveMinutesBehind) {
    StoreFixture f;
    const Recorded first = record(f, sale_draft(0, "ev-1"));
    // Gives nullopt when the key has no row, which is how the test sees that no rollback was
    // noted.
    auto state = [&](const char* key) { return get_state<Json>(f.store(), key).value(); };

    // One millisecond short of five minutes behind: no rollback is noted, and the highest device
    // time stays where it was instead of following the clock down.
    f.clock().set(kStartMs - 299'999);
    const Recorded second = record(f, sale_draft(1, "ev-2"));
    EXPECT_EQ(state("clock_rollback"), std::nullopt);
    EXPECT_EQ(state("max_device_time"), Json(first.device_time));

    // This is only 2 ms behind the second event but 300,001 ms behind the first. The distance is
    // measured from the highest device time recorded, not from the last event.
    f.clock().set(kStartMs - 300'001);
    const Recorded third = record(f, sale_draft(2, "ev-3"));
    EXPECT_EQ(third.seq, 3);
    // A rollback does not refuse the event or correct its time: 08:05:09.042 less 300.001 seconds
    // is 08:00:09.041, and the event keeps it. The note in the state table gives the sequence
    // number at which it was seen.
    EXPECT_EQ(third.device_time, "2026-03-01T08:00:09.041Z");
    EXPECT_EQ(state("max_device_time"), Json(first.device_time));
    EXPECT_EQ(f.rows("SELECT value, updated_at FROM local_sync_state WHERE key = 'clock_rollback'"),
              (std::vector<std::vector<std::string>>{
                  {R"({"detected_at_seq":3,"device_time":"2026-03-01T08:00:09.041Z",)"
                   R"("max_device_time":"2026-03-01T08:05:09.042Z"})",
                   third.device_time}}));
    EXPECT_NE(second.hash, third.hash);

    // One millisecond past the highest time is enough to move it forward again.
    f.clock().set(kStartMs + 1);
    record(f, sale_draft(3, "ev-4"));
    EXPECT_EQ(state("max_device_time"), Json("2026-03-01T08:05:09.043Z"));
}

TEST(AppendEvent, UnreadableMaxDeviceTimeIsReplaced) {
    // The three values fail in different ways: a JSON text that is no time, a JSON number, and
    // something that is not JSON at all.
    for (const char* stored : {R"("yesterday")", "42", "not json"}) {
        StoreFixture f;
        // Written with plain SQL, so that even the value that is not JSON gets into the table.
        ASSERT_TRUE(f.store().exec(fmt::format("INSERT INTO local_sync_state VALUES ('max_device_time', '{}', 'x')",
                                               stored)));
        record(f, sale_draft(0, "ev-1"));
        EXPECT_EQ(f.rows("SELECT value FROM local_sync_state WHERE key = 'max_device_time'")[0][0],
                  R"("2026-03-01T08:05:09.042Z")") << stored;
        // With no readable time to compare with, there is no rollback to note; the recording goes
        // through and stores its own device time.
        EXPECT_EQ(get_state<Json>(f.store(), "clock_rollback").value(), std::nullopt);
    }
}

TEST(AppendEvent, CompletingACartThatIsNotParkedSucceeds) {
    StoreFixture f;
    park_cart(f, "cart-other");
    // A cart that is no longer there must not block the sale. The count that follows shows that
    // the other cart was not removed in its place.
    record(f, sale_draft(0, "ev-1", 1, "cart-missing"));
    EXPECT_EQ(f.count("local_pending_carts"), 1);
}

}  // namespace
}  // namespace pos
