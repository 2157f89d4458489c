#include "src/commands.h"

#include <utility>

#include "core/src/diagnostics.h"
#include "src/state.h"

namespace pos {

namespace {

// A message made only of A-Z and "_" is a named refusal whose code is the message itself. Any byte outside that
// set (so any multi-byte character as well) means French free text. An empty message names nothing.
bool is_refusal_code(std::string_view message) {
    if (message.empty()) return false;
    for (char c : message) {
        if (!((c >= 'A' && c <= 'Z') || c == '_')) return false;
    }
    return true;
}

}  // namespace

std::string_view error_code_name(ErrorKind kind) {
    CoreError e;
    e.kind = kind;
    return e.code();
}

CmdError command_error_from_core(CoreError error) {
    std::string code;
    switch (error.kind) {
        case ErrorKind::ServerError: code = error.text.empty() ? "SERVER_ERROR" : error.text; break;
        case ErrorKind::InvalidRequest: code = is_refusal_code(error.text) ? error.text : "INVALID_REQUEST"; break;
        default: code = std::string(error_code_name(error.kind)); break;
    }
    return CmdError{std::move(code), redact_text(error.message())};
}

nlohmann::ordered_json serialize_command_error(const CmdError& error) {
    nlohmann::ordered_json out;
    out["code"] = error.code;
    out["detail"] = error.detail ? nlohmann::ordered_json(*error.detail) : nlohmann::ordered_json(nullptr);
    return out;
}

// ---- Store command bodies

namespace {
template <typename T>
CmdResult<T> converted(Result<T> result) {
    if (!result) return std::unexpected(command_error_from_core(std::move(result).error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}
}  // namespace

CmdResult<std::optional<Identity>> get_identity(AppState& state) {
    return converted(with_active_store(state, [](LocalStore& store, bool) { return read_identity(store); }));
}

CmdResult<ChainHead> chain_head(AppState& state) {
    return converted(with_active_store(state, [](LocalStore& store, bool) { return current_chain_head(store); }));
}

CmdResult<Recorded> record_event(AppState& state, const EventDraft& draft) {
    auto key = device_signing_key(state);
    if (!key) return converted(Result<Recorded>(fail(key.error())));
    bool in_training = false;
    auto recorded = with_active_store(state, [&](LocalStore& store, bool training) {
        in_training = training;
        return append_event(store, **key, draft);
    });
    if (recorded && !in_training) notify_sync_worker(*state.sync.sync_trigger);
    return converted(std::move(recorded));
}

CmdResult<void> save_cart(AppState& state, const PendingCart& cart) {
    return converted(with_active_store(state, [&](LocalStore& store, bool) { return save_pending_cart(store, cart); }));
}

CmdResult<void> discard_cart(AppState& state, std::string_view cart_id) {
    return converted(
        with_active_store(state, [&](LocalStore& store, bool) { return delete_pending_cart(store, cart_id); }));
}

CmdResult<std::vector<PendingCart>> list_carts(AppState& state) {
    return converted(with_active_store(state, [](LocalStore& store, bool) { return list_pending_carts(store); }));
}

CmdResult<void> set_ui_state(AppState& state, std::string_view key, const Json& value) {
    auto live = lock_local_db(state);
    if (!live) return converted(Status(fail(live.error())));
    if (!is_ui_state_key(key)) return converted(Status(fail(CoreError::state_protected(std::string(key)))));
    return converted(set_state(**live, key, value));
}

}  // namespace pos
