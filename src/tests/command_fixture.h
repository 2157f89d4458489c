#pragma once
// An application state over an encrypted live database in a temporary folder, on a settable clock, for the
// command bodies run in-process.
#include <stdexcept>
#include <utility>

#include "core/tests/store_fixture.h"
#include "src/state.h"

namespace pos::testing {

inline LocalStore open_migrated(const std::filesystem::path& path, SharedClock clock) {
    LocalStore store = open_store(path, std::move(clock));
    EXPECT_TRUE(run_migrations(store, std::nullopt, format_timestamp(kStartMs)));
    return store;
}

// An application state over a live database in a temporary folder, enrolled with a device key unless asked.
class CommandFixture {
public:
    explicit CommandFixture(bool with_key = true)
        : clock_(std::make_shared<ManualClock>(kStartMs)),
          key_(std::make_shared<SigningKey>(*SigningKey::from_seed(testing::fixture_seed()))),
          identity_(testing::make_identity(*key_)),
          state_(DataPaths{dir_.path(), dir_ / "keys", dir_ / "backups", dir_ / "pos.db", dir_ / "training.db",
                           dir_ / "printer.bin"},
                 "0.1.2", "linux", nullptr, clock_, live_store(), testing::fixture_db_key(),
                 with_key ? key_ : nullptr) {}

    AppState& state() { return state_; }
    ManualClock& clock() { return *clock_; }
    const Identity& identity() const { return identity_; }

    // Opens a training database with its own identity, as training entry leaves it.
    void enter_training() {
        LocalStore training = open_migrated(dir_ / "training.db", clock_);
        Identity id = identity_;
        id.ticket_prefix = "FORMATION";
        id.training = true;
        id.genesis_hash = std::string(64, '0');
        ASSERT_TRUE(attach_identity(training, id));
        auto slot = state_.training.lock();
        ASSERT_TRUE(slot);
        slot->operator*().emplace(std::move(training));
    }

    int64_t live_count(const std::string& table) {
        auto db = lock_local_db(state_);
        auto stmt = (*db)->prepare("SELECT count(*) FROM " + table);
        EXPECT_TRUE(*stmt->step());
        return stmt->column_int64(0);
    }

    bool take_wake_flag() {
        auto flag = state_.sync.sync_trigger->requested.lock();
        return flag && std::exchange(**flag, false);
    }

    const TempDir& dir() const { return dir_; }

private:
    LocalStore live_store() {
        LocalStore store = open_migrated(dir_ / "pos.db", clock_);
        EXPECT_TRUE(attach_identity(store, identity_));
        return store;
    }

    TempDir dir_;
    std::shared_ptr<ManualClock> clock_;
    std::shared_ptr<SigningKey> key_;
    Identity identity_;
    AppState state_;
};

template <typename T>
void poison(PoisonMutex<T>& mutex) {
    try {
        auto held = mutex.lock();
        throw std::logic_error("command failed abnormally");
    } catch (const std::logic_error&) {
    }
}

}  // namespace pos::testing
