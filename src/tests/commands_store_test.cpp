// The store commands in process: recording, training's own store, guarded keys, poisoned locks, and refused nesting.
#include <gtest/gtest.h>

#include "core/src/encoding.h"
#include "core/tests/store_fixture.h"
#include "src/commands.h"
#include "src/state.h"
#include "src/tests/command_fixture.h"
#include "src/tests/quiet_app.h"

namespace pos {
namespace {

using testing::CommandFixture;
using testing::poison;
using testing::sale_draft;

// A recorded event raises the wake flag, a refused one does not. Taking the flag also clears it:
// it is true after the first event, and false after the second call although nothing else reset
// it.
TEST(RecordEventCommand, RecordsOnTheLiveStoreAndWakesTheSyncThread) {
    CommandFixture f;
    auto recorded = record_event(f.state(), sale_draft(0, "ev-1"));
    ASSERT_TRUE(recorded) << recorded.error().code;
    EXPECT_EQ(recorded->seq, 1);
    EXPECT_TRUE(f.take_wake_flag());
    EXPECT_EQ(chain_head(f.state())->seq, 1);

    // The draft still expects head 0 while the first event has moved it to 1, so the call is
    // refused. The detail gives both numbers, which lets the caller see how far it lags behind.
    auto moved = record_event(f.state(), sale_draft(0, "ev-2"));
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), (CmdError{"CHAIN_HEAD_MOVED", "tête de chaîne déplacée (attendu 0, trouvé 1)"}));
    EXPECT_FALSE(f.take_wake_flag());
}

TEST(RecordEventCommand, WithoutDeviceKeyNothingIsDone) {
    // Without the key the command must stop before it writes: the error says that the register is
    // not enrolled, the outbox stays empty and the sync thread is not woken.
    CommandFixture f(/*with_key=*/false);
    auto recorded = record_event(f.state(), sale_draft(0, "ev-1"));
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error(), (CmdError{"REGISTER_NOT_ENROLLED", "poste non enrôlé"}));
    EXPECT_EQ(f.live_count("local_outbox"), 0);
    EXPECT_FALSE(f.take_wake_flag());
}

TEST(StoreCommands, TrainingUsesItsOwnStoreAndNeverWakesTheSyncThread) {
    CommandFixture f;
    f.enter_training();
    EXPECT_TRUE(is_training_active(f.state()));
    EXPECT_EQ(get_identity(f.state()).value()->ticket_prefix, "FORMATION");
    // The head is read from the training store, which is new and so still at seq 0.
    EXPECT_EQ(chain_head(f.state()).value(), (ChainHead{0, std::string(64, '0')}));

    auto recorded = record_event(f.state(), sale_draft(0, "ev-t1"));
    ASSERT_TRUE(recorded) << recorded.error().code;
    // Training events are not meant for the server, so recording one leaves the flag down. The
    // zero count in the live outbox below proves the other half, that the event went elsewhere.
    EXPECT_FALSE(f.take_wake_flag());
    EXPECT_EQ(chain_head(f.state())->seq, 1);
    EXPECT_EQ(f.live_count("local_outbox"), 0);

    // While chain_head ran, the live lock stayed free.
    ASSERT_TRUE(lock_local_db(f.state()));

    // The cart commands follow the same switch as the journal: the cart is listed in training,
    // while the live table stays empty.
    ASSERT_TRUE(save_cart(f.state(), {"c1", "A", std::nullopt, Json::object(), ""}));
    EXPECT_EQ(list_carts(f.state())->size(), 1u);
    EXPECT_EQ(f.live_count("local_pending_carts"), 0);
    ASSERT_TRUE(discard_cart(f.state(), "c1"));
    EXPECT_TRUE(list_carts(f.state())->empty());

    // set_ui_state always writes the live database.
    ASSERT_TRUE(set_ui_state(f.state(), "ui:locale", "ar"));
    EXPECT_EQ(f.live_count("local_sync_state WHERE key = 'ui:locale'"), 1);
    // Reading the training store directly shows that the key was not written there as well. The
    // lock is held until the test ends, which is why no further command follows it.
    auto training = lock_training(f.state());
    EXPECT_EQ(get_state<Json>(***training, "ui:locale").value(), std::nullopt);
}

TEST(StoreCommands, SetUiStateGuardsTheKeys) {
    CommandFixture f;
    struct Case { const char* key; bool ok; };
    // A key is accepted when it starts with "ui:" or "pos:", in small letters. The bare prefix
    // "pos:" is enough, "po" is too short, and "UI:THEME" fails on its capitals. The other refused
    // keys include identity and chain_head, which the front end must not be able to overwrite.
    const Case cases[] = {{"ui:theme", true}, {"pos:", true}, {"pos:hardware", true}, {"identity", false},
                          {"chain_head", false}, {"theme", false}, {"po", false}, {"", false}, {"UI:THEME", false}};
    for (const auto& c : cases) {
        auto written = set_ui_state(f.state(), c.key, Json("dark"));
        EXPECT_EQ(written.has_value(), c.ok) << c.key;
        if (!c.ok) {
            // The refused key is repeated in the detail as it was given, so the message tells
            // which call went wrong.
            EXPECT_EQ(written.error(), (CmdError{"LOCAL_STATE_PROTECTED", std::string("clé d'état protégée : ") + c.key}));
        }
    }
    EXPECT_EQ(f.live_count("local_sync_state"), 4);  // identity and the three written keys
}

TEST(StoreCommands, PoisonedLocksRefuseWithTheirFrenchTexts) {
    CommandFixture f;
    // A poisoned lock stays poisoned, so each of the four commands below must report it as an
    // error value, with the same code and text, and none may crash or wait.
    poison(f.state().db);
    const CmdError db_poisoned{"INVALID_REQUEST", "verrou de base empoisonné"};
    EXPECT_EQ(record_event(f.state(), sale_draft(0, "ev-1")).error(), db_poisoned);
    EXPECT_EQ(chain_head(f.state()).error(), db_poisoned);
    EXPECT_EQ(set_ui_state(f.state(), "ui:x", 1).error(), db_poisoned);
    EXPECT_EQ(list_carts(f.state()).error(), db_poisoned);
    notify_sync_worker(*f.state().sync.sync_trigger);  // unrelated locks still work
    EXPECT_TRUE(f.take_wake_flag());

    // A new fixture for each lock, because the poison of the previous one would otherwise answer
    // first and hide the text under test.
    CommandFixture g;
    poison(g.state().training);
    // This function returns a plain bool and has no way to report the lock, so it answers false.
    // get_identity meets the same lock and returns the error.
    EXPECT_FALSE(is_training_active(g.state()));
    EXPECT_EQ(get_identity(g.state()).error(), (CmdError{"INVALID_REQUEST", "verrou de formation empoisonné"}));

    CommandFixture h;
    // The key lock fails while the database lock is intact, and still nothing reaches the outbox.
    poison(h.state().device_key);
    EXPECT_EQ(record_event(h.state(), sale_draft(0, "ev-1")).error(),
              (CmdError{"INVALID_REQUEST", "verrou de clé empoisonné"}));
    EXPECT_EQ(h.live_count("local_outbox"), 0);
}

// Database failures reach the front end as the library's message: no SQL text, no path, no key.
TEST(StoreCommands, ErrorDetailsCarryNoSqlPathOrKey) {
    CommandFixture f;
    EventDraft broken = sale_draft(0, "ev-1");
    // The projection row loses a column it needs, so the failure comes from the database in the
    // middle of the recording, not from a check of the draft.
    broken.projections.back().row.erase("amount_cents");
    auto failed = record_event(f.state(), broken);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "LOCAL_DB_ERROR");

    {
        // The block gives the lock back before list_carts, which needs the same one.
        auto db = lock_local_db(f.state());
        ASSERT_TRUE((*db)->exec("DROP TABLE local_pending_carts"));
    }
    auto missing = list_carts(f.state());
    ASSERT_FALSE(missing);

    // The key is searched for in its hexadecimal form, the one in which it could appear inside a
    // text.
    const std::string key_hex = hex_lower(testing::fixture_db_key());
    // One error comes from a failed write and one from a failed read, so both paths are checked
    // for SQL text, the directory and the key.
    for (const CmdError& e : {failed.error(), missing.error()}) {
        ASSERT_TRUE(e.detail);
        for (const std::string& secret : {std::string("INSERT INTO"), std::string("SELECT "),
                                          f.dir().path().string(), key_hex}) {
            EXPECT_EQ(e.detail->find(secret), std::string::npos) << *e.detail;
        }
    }
}

// Runs one command from its argument text, as the front end would, and returns the reply text. The
// kind of reply is ignored, so a result and an error both come back as a string. The callback
// writes into a local variable, which means the reply must arrive before dispatch_command returns.
std::string dispatch(CommandContext& context, const std::string& name, const std::string& args) {
    std::string answer;
    CommandReply reply([&](CommandReply::Kind, const std::string& text) { answer = text; });
    CommandCall call{"main", name, args};
    EXPECT_TRUE(dispatch_command(context, call, reply));
    return answer;
}

TEST(StoreCommands, DeeplyNestedValuesAreRefusedBeforeAnythingIsStored) {
    CommandFixture f;
    testing::QuietApp app;
    CommandContext context{app, &f.state()};
    // Builds nested empty arrays as text: deep(3) gives [[[]]].
    const auto deep = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    struct Case { const char* name; std::string args; };
    // The first two are far beyond the limit, deep enough to exhaust the stack of a careless
    // recursive reader. The third is just past it: JSON_MAX_DEPTH arrays inside the argument
    // object make one level too many.
    const Case cases[] = {
        {"save_cart", R"({"cart":{"cart_id":"c1","slot":"A","updated_at":"","data":)" + deep(60'000) + "}}"},
        {"record_event", R"({"draft":{"expected_head_seq":0,"event_id":"e1","type":"sales.sale.recorded",)"
                         R"("schema_version":1,"payload":{"x":)" + deep(40'000) + "}}}"},
        {"set_ui_state", R"({"key":"ui:x","value":)" + deep(JSON_MAX_DEPTH) + "}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dispatch(context, c.name, c.args),
                  fmt::format("invalid args for command `{}`: JSON : texte JSON imbriqué sur plus de 256 niveaux", c.name));
    }
    // The refused cart left no trace, and the same context still answers the next command.
    EXPECT_EQ(dispatch(context, "list_carts", "{}"), "[]");

    // From any other caller, what could not be read back is not written either.
    auto cart = save_cart(f.state(), {"c1", "A", std::nullopt, testing::nested_arrays(JSON_MAX_DEPTH + 1), ""});
    // This value is built in memory and never passes through the parser, so save_cart itself has
    // to refuse it; the code is therefore LOCAL_DATA_INVALID and not the message about invalid
    // args.
    ASSERT_FALSE(cart);
    EXPECT_EQ(cart.error().code, "LOCAL_DATA_INVALID");
    EventDraft draft = sale_draft(0, "ev-1");
    draft.payload["x"] = testing::nested_arrays(40'000);
    auto recorded = record_event(f.state(), draft);
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error().code, "LOCAL_DATA_INVALID");
    EXPECT_EQ(f.live_count("local_pending_carts"), 0);
    EXPECT_EQ(f.live_count("local_outbox"), 0);

    // A value just within the limit goes through and lists back whole.
    const std::string kept = deep(JSON_MAX_DEPTH - 2);
    EXPECT_EQ(dispatch(context, "save_cart", R"({"cart":{"cart_id":"c2","slot":"A","updated_at":"","data":)" + kept + "}}"),
              "null");
    const Json listed = Json::parse(dispatch(context, "list_carts", "{}"));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["data"].dump(), kept);
}

}  // namespace
}  // namespace pos
