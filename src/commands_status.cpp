// What the till tells of itself and its sync, and the calls that feed the sync thread: sync_now, report_presence.
#include "build_config.h"
#include "src/commands.h"
#include "src/state.h"

namespace pos {

namespace {

using ojson = nlohmann::ordered_json;

// Reads all of the sync part of the status at once, so the first failure answers for the whole command.
Result<ojson> read_sync_state(LocalStore& store) {
    auto register_status = get_state<std::string>(store, "register_status");
    if (!register_status) return fail(register_status.error());
    auto pending = count_pending_ops(store);
    if (!pending) return fail(pending.error());
    auto last_sync = get_state<std::string>(store, "last_sync_at");
    if (!last_sync) return fail(last_sync.error());
    auto update_required = get_state<bool>(store, "update_required");
    if (!update_required) return fail(update_required.error());
    auto rollback = get_state<Json>(store, "clock_rollback");
    if (!rollback) return fail(rollback.error());
    auto offset = get_state<int64_t>(store, "server_time_offset_ms");
    if (!offset) return fail(offset.error());
    ojson out;
    out["pending_ops"] = *pending;
    out["last_sync_at"] = json_or_null(*last_sync);
    out["register_status"] = json_or_null(*register_status);
    out["update_required"] = update_required->value_or(false);
    out["clock_rollback"] = rollback->has_value();
    out["server_time_offset_ms"] = json_or_null(*offset);
    return out;
}

}  // namespace

std::string default_api_base() { return build_config::server_base_url; }

CmdResult<ojson> app_info_command(CommandContext& c, Json&) {
    AppState& s = *c.state;
    bool enrolled = false;
    {
        auto live = lock_local_db(s);
        if (!live) return command_failure(live.error());
        auto e = is_enrolled(**live);
        if (!e) return command_failure(e.error());
        enrolled = *e;
    }
    ojson out;
    out["version"] = s.app_version;
    out["os"] = s.os;
    out["encrypted_db"] = true;
    out["enrolled"] = enrolled;
    out["device_key_present"] = device_signing_key(s).has_value();
    out["training"] = is_training_active(s);
    out["api_base_url"] = default_api_base();
    return out;
}

CmdResult<ojson> sync_status_command(CommandContext& c, Json&) {
    AppState& s = *c.state;
    auto live = lock_local_db(s);
    if (!live) return command_failure(live.error());
    const bool training = is_training_active(s);
    auto stored = read_sync_state(**live);
    if (!stored) return command_failure(stored.error());
    ojson out;
    out["online"] = s.sync.online->load();
    out.update(*stored);
    out["training"] = training;
    out["last_error"] = json_or_null(read_last_sync_error(s.sync));
    return out;
}

CmdResult<ojson> sync_now_command(CommandContext& c, Json&) {
    c.state->sync.force_sync.store(true);
    notify_sync_worker(*c.state->sync.sync_trigger);
    return ojson(nullptr);
}

CmdResult<ojson> report_presence_command(CommandContext& c, Json& a) {
    store_presence(*c.state->sync.presence,
                   Presence{optional_from_json<std::string>(a["current_user_id"]),
                            optional_from_json<std::string>(a["open_cash_session_id"]), a["hardware"]});
    return ojson(nullptr);
}

}  // namespace pos
