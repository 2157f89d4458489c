// The sync thread's loop: its cycles, the back-off between failures, the pull's schedule and the status it emits.
#include "src/sync_worker.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <system_error>

#include "core/src/db.h"
#include "core/src/diagnostics.h"
#include "core/src/sync.h"
#include "core/src/winsys.h"
#include "src/logging.h"

namespace pos {

uint32_t backoff_wait_ms(uint32_t failures_before, uint32_t random) {
    const uint64_t base = std::min<uint64_t>(1000ull << std::min<uint32_t>(failures_before, 20), 300'000);
    const uint64_t half = base / 2;
    const double share = std::min(0.999, static_cast<double>(random) / 4'294'967'295.0);
    const auto jitter = static_cast<uint64_t>(static_cast<double>(half) * share);
    return static_cast<uint32_t>(std::max<uint64_t>(half + jitter, 1000));
}

std::string sync_error_code(const CoreError& error) {
    if (error.kind == ErrorKind::ServerError && !error.text.empty()) return error.text;
    if (error.kind == ErrorKind::InvalidRequest && error.text == "DEVICE_KEY_MISSING") return error.text;
    return std::string(error.code());
}

std::optional<int64_t> elapsed_ms(std::optional<int64_t> since, int64_t now) {
    int64_t elapsed = 0;
    if (!since || __builtin_sub_overflow(now, *since, &elapsed)) return std::nullopt;
    return elapsed;
}

bool pull_due(bool forced, std::optional<int64_t> last_pull_ms, int64_t cycle_ms) {
    const auto elapsed = elapsed_ms(last_pull_ms, cycle_ms);
    // A clock set back leaves the interval unknown: pull now rather than wait for the clock to catch up.
    return forced || !elapsed || *elapsed >= PULL_INTERVAL_MS || *elapsed < 0;
}

namespace {

uint32_t random_u32() {
    std::array<uint8_t, 4> bytes{};
    if (!winsys::random_bytes(bytes)) return 0;
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The thread's own state: its connection, its transport and what it remembers between cycles.
class SyncLoop {
public:
    SyncLoop(AppHandle& app, AppState& state, const std::atomic<bool>& stopping)
        : app_(app), state_(state), stopping_(stopping), transport_(transport_settings(state, stopping)) {}

    void run() {
        while (!stopping_.load()) {
            auto ended = guarded_cycle();
            if (stopping_.load()) return;
            const uint32_t wait = ended ? finish(*ended) : fail_cycle(ended.error());
            app_.post([&app = app_] { app.emit(std::string(SYNC_STATUS_EVENT), "null"); });
            wait_for_trigger(std::chrono::milliseconds(wait));
        }
    }

private:
    static TransportSettings transport_settings(const AppState& state, const std::atomic<bool>& stopping) {
        TransportSettings settings = state.server.transport;
        settings.cancel = &stopping;
        return settings;
    }

    // An unexpected exception must not end the thread, let alone the till: it counts as a failed cycle.
    Result<CycleEnd> guarded_cycle() {
        try {
            return cycle();
        } catch (const std::exception& e) {
            log_panic("fil de synchronisation", e.what());
        } catch (...) {
            log_panic("fil de synchronisation", "");
        }
        return fail(CoreError::invalid_request("cycle de synchronisation interrompu"));
    }

    Result<CycleEnd> cycle() {
        const bool forced = state_.sync.force_sync.exchange(false);
        if (!connection_) {
            auto db = open_encrypted_db(state_.paths.db_path, state_.db_key);
            if (!db) return fail(db.error());
            connection_.emplace(std::move(*db), state_.clock);
        }
        LocalStore& store = *connection_;
        auto enrolled = is_enrolled(store);
        if (!enrolled) return fail(enrolled.error());
        if (!*enrolled) return CycleEnd::NotEnrolled;
        auto key = device_signing_key(state_);
        if (!key) return fail(CoreError::invalid_request("DEVICE_KEY_MISSING"));

        const int64_t now = store.clock().now_ms();
        auto pending = count_pending_ops(store);
        if (!pending) return fail(pending.error());
        SyncContext context{store, **key, transport_, state_.app_version};
        if (auto pushed = push_outbox(context); !pushed) return fail(pushed.error());
        if (auto after = count_pending_ops(store); !after) return fail(after.error());
        if (!pull_due(forced, last_pull_ms_, now)) return *pending > 0 ? CycleEnd::Good : CycleEnd::Quiet;

        auto asked = pull_changes(context, elapsed_ms(last_snapshot_ms_, now));
        if (!asked) return fail(asked.error());
        if (*asked) last_snapshot_ms_ = now;
        if (auto beat = send_heartbeat(context, heartbeat_facts()); !beat) return fail(beat.error());
        last_pull_ms_ = now;
        return CycleEnd::Good;
    }

    HeartbeatFacts heartbeat_facts() {
        HeartbeatFacts facts;
        if (auto presence = state_.sync.presence->lock()) {
            facts.current_user_id = (*presence)->current_user_id;
            facts.open_cash_session_id = (*presence)->open_cash_session_id;
            facts.hardware = (*presence)->hardware;
        }
        facts.os = state_.os;
        facts.training_mode = is_training_active(state_);
        return facts;
    }

    uint32_t finish(CycleEnd end) {
        switch (end) {
            case CycleEnd::Good:
                state_.sync.online->store(true);
                failures_ = 0;
                set_last_sync_error(state_.sync, std::nullopt);
                if (last_reported_) {
                    log_info(SYNC_LOG_TARGET, "synchronisation rétablie");
                    last_reported_.reset();
                }
                break;
            case CycleEnd::Quiet: break;
            case CycleEnd::NotEnrolled: state_.sync.online->store(false); break;
        }
        return CYCLE_WAIT_MS;
    }

    uint32_t fail_cycle(const CoreError& error) {
        state_.sync.online->store(false);
        const std::string code = sync_error_code(error);
        set_last_sync_error(state_.sync, code);
        if (last_reported_ != code) {
            log_warn(SYNC_LOG_TARGET, "synchronisation impossible : {} ({})", code, error.message());
            if (connection_) (void)insert_tech_log(*connection_, "warn", "sync", code, error.message());
            last_reported_ = code;
        }
        if (error.kind == ErrorKind::LocalDbError) connection_.reset();
        const uint32_t wait = backoff_wait_ms(failures_, random_u32());
        if (failures_ < UINT32_MAX) ++failures_;
        return wait;
    }

    // A wake-up that came during the cycle starts the next one at once; otherwise one wait, cut short by a
    // wake-up, and the flag cleared either way.
    void wait_for_trigger(std::chrono::milliseconds wait) {
        SyncTrigger& trigger = *state_.sync.sync_trigger;
        auto flag = trigger.requested.lock();
        if (!flag) return;
        if (!std::exchange(**flag, false) && !stopping_.load()) {
            trigger.wake.wait_for(flag->native(), wait);
            **flag = false;
        }
    }

    AppHandle& app_;
    AppState& state_;
    const std::atomic<bool>& stopping_;
    CurlTransport transport_;
    std::optional<LocalStore> connection_;
    std::optional<int64_t> last_pull_ms_;
    std::optional<int64_t> last_snapshot_ms_;
    uint32_t failures_ = 0;
    std::optional<std::string> last_reported_;
};

}  // namespace

std::unique_ptr<SyncWorker> SyncWorker::start(AppHandle& app, AppState& state) {
    std::unique_ptr<SyncWorker> worker(new SyncWorker(state));
    try {
        worker->thread_ = std::thread([&app, &state, &stopping = worker->stopping_] {
            winsys::name_current_thread(SYNC_THREAD_NAME);
            SyncLoop(app, state, stopping).run();
        });
    } catch (const std::system_error& e) {
        log_error(SYNC_LOG_TARGET, "fil de synchronisation : {}", e.what());
        return nullptr;
    }
    return worker;
}

SyncWorker::~SyncWorker() {
    SyncTrigger& trigger = *state_.sync.sync_trigger;
    {
        // Set under the trigger's mutex, so the loop sees it before it starts waiting or is woken from the wait.
        auto flag = trigger.requested.lock();
        stopping_.store(true);
    }
    trigger.wake.notify_all();
    if (thread_.joinable()) thread_.join();
}

}  // namespace pos
