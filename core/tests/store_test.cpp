// The open store on two connections, as the commands and the sync thread hold them: what a store keeps of the
// identity and chain head never goes stale, a writer on one waits for the other, and recorders on both keep one chain.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/src/db.h"
#include "core/src/store.h"
#include "core/tests/store_fixture.h"
#include "core/tests/two_connections.h"

namespace pos {
namespace {

using testing::expect_sound_chain;
using testing::record;
using testing::sale_draft;
using testing::second_connection;
using testing::StoreFixture;

TEST(TwoConnections, EachSeesWhatTheOtherWroteOfIdentityAndHead) {
    StoreFixture f(/*enrolled=*/false);
    LocalStore sync = second_connection(f);
    EXPECT_EQ(read_identity(sync).value(), std::nullopt);

    // Enrolment on the commands' connection: the other one, which read no identity before, sees it at once.
    ASSERT_TRUE(attach_identity(f.store(), f.identity()));
    EXPECT_EQ(read_identity(sync).value(), f.identity());
    EXPECT_EQ(current_chain_head(sync).value(), (ChainHead{0, f.identity().genesis_hash}));

    const Recorded first = record(f, 0, "e1");
    EXPECT_EQ(current_chain_head(sync).value(), (ChainHead{1, first.hash}));
    EXPECT_EQ(count_pending_ops(sync).value(), 1);

    // The sync thread writes its own keys and pulls a page; the commands' copies stay right and the chain goes on.
    ASSERT_TRUE(set_state(sync, "acked_seq", int64_t{1}));
    ASSERT_TRUE(set_state(sync, "register_status", std::string("active")));
    ASSERT_TRUE(apply_pull_batch(sync, {{"catalog_products", {testing::product("p1", "S1", "Marteau")}}}, "c1"));
    const Recorded second = record(f, 1, "e2");
    EXPECT_EQ(second.seq, 2);
    EXPECT_EQ(current_chain_head(sync).value(), (ChainHead{2, second.hash}));
    EXPECT_EQ(count_pending_ops(f.store()).value(), 1);
    expect_sound_chain(f);
}

TEST(TwoConnections, AHeadMovedElsewhereIsNotTrusted) {
    StoreFixture f;
    LocalStore other = second_connection(f);
    record(f, 0, "e1");
    // Against the rule, another connection records too: the commands' store must notice, not reuse its copy.
    auto elsewhere = append_event(other, f.key(), sale_draft(1, "e2"));
    ASSERT_TRUE(elsewhere) << elsewhere.error().message();
    auto stale = append_event(f.store(), f.key(), sale_draft(1, "e3"));
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().kind, ErrorKind::ChainHeadMoved);
    EXPECT_EQ(record(f, 2, "e3").seq, 3);
    expect_sound_chain(f);
}

// The other connection's write transaction is waited for up to the busy timeout: a short one lets the event
// through once it commits; one held past the timeout refuses the event with nothing written, and the next one
// records as if nothing had happened.
TEST(TwoConnections, AnEventWaitsForTheOtherWriterUpToTheBusyTimeout) {
    StoreFixture f;
    LocalStore sync = second_connection(f);
    struct Case { int hold_ms; bool recorded; };
    const Case cases[] = {{300, true}, {5'800, false}};
    int64_t head = 0;
    for (const auto& c : cases) {
        auto held = Transaction::begin(sync.handle(), TxMode::Immediate);
        ASSERT_TRUE(held) << held.error().message();
        ASSERT_TRUE(set_state(sync, "acked_seq", head));
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.hold_ms));
            EXPECT_TRUE(held->commit());
        });
        const auto started = std::chrono::steady_clock::now();
        auto recorded = append_event(f.store(), f.key(), sale_draft(head, fmt::format("e-{}", c.hold_ms)));
        const auto waited = std::chrono::steady_clock::now() - started;
        release.join();
        if (c.recorded) {
            ASSERT_TRUE(recorded) << recorded.error().message();
            EXPECT_GE(waited, std::chrono::milliseconds(c.hold_ms - 50));
            head = recorded->seq;
        } else {
            ASSERT_FALSE(recorded);
            EXPECT_EQ(recorded.error().code(), "LOCAL_DB_ERROR");
            EXPECT_GE(waited, std::chrono::milliseconds(4'900));
        }
        EXPECT_EQ(f.count("local_outbox"), head);
        EXPECT_EQ(get_state<int64_t>(f.store(), "acked_seq").value(), std::optional<int64_t>(head - (c.recorded ? 1 : 0)));
    }
    EXPECT_EQ(record(f, head, "after").seq, head + 1);
    expect_sound_chain(f);
}

// Recorders on both connections at once, each building again when the other moved the head first, never share a
// sequence number and leave one sound chain.
TEST(TwoConnections, RecordersOnBothNeverShareASequence) {
    StoreFixture f;
    LocalStore other = second_connection(f);
    constexpr int kEach = 25;
    auto record_all = [&](LocalStore& store, const char* who) {
        for (int i = 0; i < kEach; ++i) {
            for (;;) {
                const int64_t head = current_chain_head(store).value().seq;
                auto recorded = append_event(store, f.key(), sale_draft(head, fmt::format("{}-{}", who, i)));
                if (recorded) break;
                ASSERT_EQ(recorded.error().kind, ErrorKind::ChainHeadMoved) << recorded.error().message();
            }
        }
    };
    std::thread first([&] { record_all(f.store(), "a"); });
    record_all(other, "b");
    first.join();
    EXPECT_EQ(f.rows("SELECT count(*), count(DISTINCT seq), min(seq), max(seq), count(DISTINCT event_id) FROM local_outbox"),
              (std::vector<std::vector<std::string>>{{"50", "50", "1", "50", "50"}}));
    EXPECT_EQ(f.count("sales_sales"), 2 * kEach);
    expect_sound_chain(f);
}

TEST(StateCopies, FollowRawWritesAndRollBacksOnTheSameConnection) {
    StoreFixture f(/*enrolled=*/false);
    // An identity attached inside a transaction that rolls back was never there.
    {
        auto tx = Transaction::begin(f.store().handle(), TxMode::Immediate);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(attach_identity(f.store(), f.identity()));
        EXPECT_EQ(read_identity(f.store()).value(), f.identity());
    }
    EXPECT_EQ(read_identity(f.store()).value(), std::nullopt);

    ASSERT_TRUE(attach_identity(f.store(), f.identity()));
    record(f, 0, "e1");
    // A recording that fails once it has written its head leaves the head it found.
    ASSERT_TRUE(f.store().exec("CREATE TEMP TRIGGER refuse_head AFTER UPDATE ON main.local_sync_state "
                               "WHEN NEW.key = 'chain_head' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    ASSERT_FALSE(append_event(f.store(), f.key(), sale_draft(1, "e2")));
    ASSERT_TRUE(f.store().exec("DROP TRIGGER refuse_head"));
    EXPECT_EQ(current_chain_head(f.store()).value().seq, 1);
    EXPECT_EQ(record(f, 1, "e2").seq, 2);

    // Statements the store did not make itself are seen as well.
    ASSERT_TRUE(f.store().exec(R"(UPDATE local_sync_state SET value = '{"seq":7,"hash":"h"}' WHERE key = 'chain_head')"));
    EXPECT_EQ(current_chain_head(f.store()).value(), (ChainHead{7, "h"}));
    ASSERT_TRUE(f.store().exec("DELETE FROM local_sync_state WHERE key = 'identity'"));
    EXPECT_EQ(is_enrolled(f.store()).value(), false);
}

}  // namespace
}  // namespace pos
