// The heartbeat: its body, and its exchange, which keeps the server time and the register status of the answer.
#include "core/src/sync.h"

namespace pos {

namespace {

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

Result<std::string> heartbeat_body(const HeartbeatFacts& facts, std::string_view app_version,
                                   std::string_view device_time, const MachineFingerprint& fingerprint,
                                   const std::optional<std::string>& last_sync_at, int64_t pending_ops) {
    // Json objects keep their members in byte order, the order the server expects.
    const Json body = {
        {"app_version", std::string(app_version)},
        {"current_user_id", text_or_null(facts.current_user_id)},
        {"device_time", std::string(device_time)},
        {"fingerprint", serialize_fingerprint(fingerprint)},
        {"hardware", facts.hardware.is_object() ? facts.hardware : Json::object()},
        {"last_sync_at", text_or_null(last_sync_at)},
        {"open_cash_session_id", text_or_null(facts.open_cash_session_id)},
        {"os", facts.os},
        {"pending_ops", pending_ops},
        {"training_mode", facts.training_mode},
    };
    return write_json(body);
}

Status send_heartbeat(SyncContext& context, const HeartbeatFacts& facts) {
    LocalStore& store = context.store;
    const MachineFingerprint fingerprint = machine_fingerprint();
    auto pending = count_pending_ops(store);
    if (!pending) return fail(pending.error());
    auto last_sync = get_state<std::string>(store, "last_sync_at");
    if (!last_sync) return fail(last_sync.error());
    const std::string device_time = format_timestamp(store.clock().now_ms());
    auto body = heartbeat_body(facts, context.app_version, device_time, fingerprint, *last_sync, *pending);
    if (!body) return fail(body.error());

    auto response = signed_request(context, Exchange::Heartbeat, "POST", "/v1/devices/heartbeat", *body, false);
    if (!response) return fail(response.error());
    if (response->status != 200) return fail(server_error_from_response(*response));
    auto answer = parse_json_strict(response->body);
    if (!answer) return fail(answer.error());
    if (auto kept = apply_server_time(store, *answer); !kept) return kept;
    return set_state(store, "register_status", answer_register_status(*answer));
}

}  // namespace pos
