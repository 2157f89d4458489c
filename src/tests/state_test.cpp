// The application state: the poisoning lock, what the sync thread shares, and the checkpoint of an idle till.
#include "src/state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "src/commands.h"
#include "src/tests/command_fixture.h"
#include "src/tests/harness_client.h"

namespace pos {
namespace {

using testing::CommandFixture;
using testing::kStartMs;
using testing::sale_draft;

// A holder that fails abnormally while it holds the lock.
template <typename T>
void fail_while_holding(PoisonMutex<T>& mutex) {
    try {
        auto held = mutex.lock();
        ASSERT_TRUE(held);
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
}

TEST(PoisonMutex, AnExceptionThroughTheGuardPoisonsTheLock) {
    PoisonMutex<int> mutex(1);
    {
        auto held = mutex.lock();
        ASSERT_TRUE(held);
        **held = 2;
    }
    EXPECT_FALSE(mutex.poisoned());
    fail_while_holding(mutex);
    EXPECT_TRUE(mutex.poisoned());
    EXPECT_FALSE(mutex.lock().has_value());
}

TEST(PoisonMutex, AGuardTakenDuringUnwindingDoesNotPoisonOnItsOwn) {
    PoisonMutex<int> mutex(0);
    struct TakesLockInDestructor {
        PoisonMutex<int>& m;
        ~TakesLockInDestructor() {
            if (auto held = m.lock()) **held = 1;
        }
    };
    try {
        TakesLockInDestructor cleanup{mutex};
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(mutex.poisoned());
}

TEST(SyncShared, StartsEmpty) {
    SyncShared sync = new_sync_shared();
    EXPECT_FALSE(sync.online->load());
    EXPECT_FALSE(sync.force_sync.load());
    EXPECT_EQ(read_last_sync_error(sync), std::nullopt);
    auto presence = sync.presence->lock();
    ASSERT_TRUE(presence);
    EXPECT_FALSE((*presence)->current_user_id);
    EXPECT_EQ((*presence)->hardware, nlohmann::json::object());
}

TEST(SyncShared, PoisonedLocksGiveTheirQuietAnswers) {
    SyncShared sync = new_sync_shared();
    if (auto e = sync.last_error.lock()) **e = "NETWORK_UNAVAILABLE";
    EXPECT_EQ(read_last_sync_error(sync), "NETWORK_UNAVAILABLE");
    fail_while_holding(sync.last_error);
    EXPECT_EQ(read_last_sync_error(sync), std::nullopt);

    store_presence(*sync.presence, Presence{"user-1", "session-1", {{"printer", "tcp"}}});
    fail_while_holding(*sync.presence);
    store_presence(*sync.presence, Presence{"user-2", std::nullopt, {}});  // dropped, no failure

    fail_while_holding(sync.sync_trigger->requested);
    notify_sync_worker(*sync.sync_trigger);  // does nothing
}

TEST(SyncShared, NotifyWakesAWaiter) {
    SyncShared sync = new_sync_shared();
    auto trigger = sync.sync_trigger;
    std::thread waiter([trigger] {
        auto flag = trigger->requested.lock();
        ASSERT_TRUE(flag);
        trigger->wake.wait(flag->native(), [&] { return **flag; });
        **flag = false;
    });
    notify_sync_worker(*trigger);
    waiter.join();
    auto flag = trigger->requested.lock();
    ASSERT_TRUE(flag);
    EXPECT_FALSE(**flag);
}

TEST(IdleCheckpoint, RunsOnceNoCommandCameForAWhile) {
    CommandFixture f;
    int64_t seq = 0;
    while ((*lock_local_db(f.state()))->wal_pages() < IDLE_CHECKPOINT_PAGES) {
        ASSERT_TRUE(record_event(f.state(), sale_draft(seq, fmt::format("ev-{}", seq + 1))));
        ++seq;
    }
    const auto db_size = [&] { return std::filesystem::file_size(f.dir() / "pos.db"); };
    const auto before = db_size();
    f.state().last_command_ms = kStartMs;  // a command just now, by the fixture's clock
    checkpoint_if_idle(f.state());
    EXPECT_EQ(db_size(), before);

    f.state().idle_after_ms = 0;
    checkpoint_if_idle(f.state());
    EXPECT_GT(db_size(), before);
    EXPECT_EQ((*lock_local_db(f.state()))->wal_pages(), 0);
    EXPECT_EQ(record_event(f.state(), sale_draft(seq, "after")).value().seq, seq + 1);
}

// Through the real set-up and main loop: the till checkpoints once the page has been quiet, and not before.
TEST(IdleCheckpoint, TheMainLoopCheckpointsOnceThePageIsQuiet) {
    for (const bool quiet : {false, true}) {
        testing::TempDir dir;
        testing::Harness h(dir.path(), {fmt::format("POS_HARNESS_IDLE_MS={}", quiet ? 0 : 600'000)});
        const auto db_size = [&] { return std::filesystem::file_size(dir.path() / "Quillabrook" / "pos.db"); };
        ASSERT_EQ(h.call_raw("sync_now"), R"({"ok":null})");  // set-up done
        const auto initial = db_size();
        const std::string value(60'000, 'x');  // about 15 log pages a write: 80 of them pass the threshold
        for (int i = 0; i < 80; ++i) {
            ASSERT_EQ(h.call_raw("set_ui_state", {{"key", fmt::format("ui:k{}", i)}, {"value", value}}), R"({"ok":null})");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * IDLE_TICK_MS));
        EXPECT_EQ(h.call_raw("sync_now"), R"({"ok":null})");
        // Quiet between calls, the till may copy the log back already while they come; at least the threshold's
        // worth of pages reaches the database file, at the next tick that a loaded machine lets run.
        if (quiet)
            EXPECT_TRUE(testing::wait_for([&] { return db_size() > initial + 40 * value.size(); },
                                          std::chrono::seconds(30)))
                << "the log was not copied back";
        else EXPECT_EQ(db_size(), initial);
        EXPECT_EQ(h.finish(), 0);
    }
}

}  // namespace
}  // namespace pos
