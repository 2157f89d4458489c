#include "src/state.h"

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

void store_presence(PoisonMutex<Presence>& presence, Presence value) {
    if (auto held = presence.lock()) **held = std::move(value);
}

}  // namespace pos
