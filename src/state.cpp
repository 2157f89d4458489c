// The application state's locks and the sync thread's shared flags, wake-up and presence.
#include "src/state.h"

#include "src/logging.h"

namespace pos {

SyncShared new_sync_shared() { return SyncShared{}; }

void notify_sync_worker(SyncTrigger& trigger) {
    if (auto flag = trigger.requested.lock()) {
        **flag = true;
        trigger.wake.notify_one();
    }
}

std::optional<std::string> read_last_sync_error(SyncShared& sync) {
    if (auto error = sync.last_error.lock()) return **error;
    return std::nullopt;
}

void set_last_sync_error(SyncShared& sync, std::optional<std::string> code) {
    if (auto error = sync.last_error.lock()) **error = std::move(code);
}

void store_presence(PoisonMutex<Presence>& presence, Presence value) {
    if (auto held = presence.lock()) **held = std::move(value);
}

Result<LiveStoreGuard> lock_local_db(AppState& state) {
    auto guard = state.db.lock();
    if (!guard) return fail(CoreError::invalid_request(std::string(DB_LOCK_POISONED)));
    return std::move(*guard);
}

Result<TrainingGuard> lock_training(AppState& state) {
    auto guard = state.training.lock();
    if (!guard) return fail(CoreError::invalid_request(std::string(TRAINING_LOCK_POISONED)));
    return std::move(*guard);
}

Result<SharedSigningKey> device_signing_key(AppState& state) {
    auto guard = state.device_key.lock();
    if (!guard) return fail(CoreError::invalid_request(std::string(DEVICE_KEY_LOCK_POISONED)));
    SharedSigningKey key = **guard;
    if (!key) return fail(CoreError::not_enrolled());
    return key;
}

void checkpoint_if_idle(AppState& state) {
    if (state.clock->now_ms() - state.last_command_ms.load() < state.idle_after_ms) return;
    auto live = lock_local_db(state);
    if (!live) return;
    // A failure leaves the log for the next tick, and for the commit-time backstop.
    if (auto done = checkpoint_when_idle(**live); !done)
        log_warn(DB_LOG_TARGET, "point de contrôle reporté : {}", done.error().message());
}

bool is_training_active(AppState& state) {
    auto guard = state.training.lock();
    return guard && (*guard)->has_value();
}

}  // namespace pos
