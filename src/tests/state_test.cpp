#include "src/state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace pos {
namespace {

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

}  // namespace
}  // namespace pos
