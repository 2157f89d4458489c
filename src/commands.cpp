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

CmdResult<std::optional<Identity>> get_identity(AppState& state) {
    return command_result(with_active_store(state, [](LocalStore& store, bool) { return read_identity(store); }));
}

CmdResult<ChainHead> chain_head(AppState& state) {
    return command_result(with_active_store(state, [](LocalStore& store, bool) { return current_chain_head(store); }));
}

CmdResult<Recorded> record_event(AppState& state, const EventDraft& draft) {
    auto key = device_signing_key(state);
    if (!key) return command_failure(key.error());
    bool in_training = false;
    auto recorded = with_active_store(state, [&](LocalStore& store, bool training) {
        in_training = training;
        return append_event(store, **key, draft);
    });
    if (recorded && !in_training) notify_sync_worker(*state.sync.sync_trigger);
    return command_result(std::move(recorded));
}

CmdResult<void> save_cart(AppState& state, const PendingCart& cart) {
    return command_result(with_active_store(state, [&](LocalStore& store, bool) { return save_pending_cart(store, cart); }));
}

CmdResult<void> discard_cart(AppState& state, std::string_view cart_id) {
    return command_result(
        with_active_store(state, [&](LocalStore& store, bool) { return delete_pending_cart(store, cart_id); }));
}

CmdResult<std::vector<PendingCart>> list_carts(AppState& state) {
    return command_result(with_active_store(state, [](LocalStore& store, bool) { return list_pending_carts(store); }));
}

CmdResult<void> set_ui_state(AppState& state, std::string_view key, const Json& value) {
    auto live = lock_local_db(state);
    if (!live) return command_failure(live.error());
    if (!is_ui_state_key(key)) return command_failure(CoreError::state_protected(std::string(key)));
    return command_result(set_state(**live, key, value));
}

}  // namespace pos

// ======== The dispatcher ========

#include <fmt/format.h>

#include "build_config.h"
#include "src/enroll.h"
#include "src/logging.h"
#include "src/registry.h"
#include "src/updater.h"

namespace pos {

std::string default_api_base() { return build_config::server_base_url; }

namespace {

using ojson = nlohmann::ordered_json;
// A body may move what it needs out of its decoded arguments.
using Body = CmdResult<ojson> (*)(CommandContext&, Json&);

EventDraft draft_from(Json& j) {
    EventDraft d;
    d.expected_head_seq = j.at("expected_head_seq").get<int64_t>();
    d.event_id = std::move(j.at("event_id").get_ref<std::string&>());
    d.type = std::move(j.at("type").get_ref<std::string&>());
    d.schema_version = j.at("schema_version").get<int64_t>();
    d.user_id = optional_from_json<std::string>(j.at("user_id"));
    d.payload = std::move(j.at("payload"));
    for (auto& p : j.at("projections"))
        d.projections.push_back({std::move(p.at("table").get_ref<std::string&>()), std::move(p.at("row"))});
    d.complete_cart_id = optional_from_json<std::string>(j.at("complete_cart_id"));
    return d;
}

PendingCart cart_from(Json& j) {
    return PendingCart{std::move(j.at("cart_id").get_ref<std::string&>()),
                       std::move(j.at("slot").get_ref<std::string&>()), optional_from_json<std::string>(j.at("cashier_user_id")),
                       std::move(j.at("data")), std::move(j.at("updated_at").get_ref<std::string&>())};
}

CmdResult<ojson> app_info(CommandContext& c, Json&) {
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

CmdResult<ojson> sync_status(CommandContext& c, Json&) {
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

CmdResult<ojson> sync_now(CommandContext& c, Json&) {
    c.state->sync.force_sync.store(true);
    notify_sync_worker(*c.state->sync.sync_trigger);
    return ojson(nullptr);
}

CmdResult<ojson> report_presence(CommandContext& c, Json& a) {
    store_presence(*c.state->sync.presence,
                   Presence{optional_from_json<std::string>(a["current_user_id"]), optional_from_json<std::string>(a["open_cash_session_id"]), a["hardware"]});
    return ojson(nullptr);
}

CmdResult<ojson> monitors(CommandContext& c, Json&) { return ojson(c.app.monitors()); }

CmdResult<ojson> get_identity_cmd(CommandContext& c, Json&) {
    return json_answer(get_identity(*c.state),
                  [](const std::optional<Identity>& i) { return i ? identity_to_json(*i) : ojson(nullptr); });
}

CmdResult<ojson> enroll_register_cmd(CommandContext& c, Json& a) {
    auto identity = run_enroll_register(*c.state, a["code"].get<std::string>(), a["register_name"].get<std::string>(),
                                        c.state->server);
    if (!identity) return command_failure(std::move(identity).error());
    return identity_to_json(*identity);
}

CmdResult<ojson> chain_head_cmd(CommandContext& c, Json&) {
    return json_answer(chain_head(*c.state), [](const ChainHead& h) { return chain_head_to_json(h); });
}

CmdResult<ojson> record_event_cmd(CommandContext& c, Json& a) {
    return json_answer(record_event(*c.state, draft_from(a["draft"])), [](const Recorded& r) { return recorded_to_json(r); });
}

CmdResult<ojson> save_cart_cmd(CommandContext& c, Json& a) { return null_answer(save_cart(*c.state, cart_from(a["cart"]))); }

CmdResult<ojson> discard_cart_cmd(CommandContext& c, Json& a) {
    return null_answer(discard_cart(*c.state, a["cart_id"].get<std::string>()));
}

CmdResult<ojson> list_carts_cmd(CommandContext& c, Json&) {
    return json_answer(list_carts(*c.state), [](const std::vector<PendingCart>& carts) {
        ojson out = ojson::array();
        for (const auto& cart : carts) out.push_back(pending_cart_to_json(cart));
        return out;
    });
}

CmdResult<ojson> set_ui_state_cmd(CommandContext& c, Json& a) {
    return null_answer(set_ui_state(*c.state, a["key"].get<std::string>(), a["value"]));
}

CmdResult<ojson> query_cmd(CommandContext& c, Json& a) {
    const std::vector<Json> params = a["params"].get<std::vector<Json>>();
    const std::string sql = a["sql"].get<std::string>();
    return json_answer(command_result(with_active_store(*c.state,
                                              [&](LocalStore& store, bool) { return query_read_only(store, sql, params); })),
                  [](const QueryResult& r) { return query_result_to_json(r); });
}

CmdResult<ojson> find_barcode_cmd(CommandContext& c, Json& a) {
    const std::string code = a["code"].get<std::string>();
    return json_answer(command_result(with_active_store(*c.state, [&](LocalStore& store, bool) { return lookup_barcode(store, code); })),
                  [](const std::optional<ProductHit>& hit) { return hit ? product_hit_to_json(*hit) : ojson(nullptr); });
}

CmdResult<ojson> search_products_cmd(CommandContext& c, Json& a) {
    const std::string text = a["text"].get<std::string>();
    const auto limit = a["limit"].get<uint32_t>();
    return json_answer(command_result(with_active_store(*c.state,
                                              [&](LocalStore& store, bool) { return search_catalogue(store, text, limit); })),
                  [](const std::vector<ProductHit>& hits) {
                      ojson out = ojson::array();
                      for (const auto& h : hits) out.push_back(product_hit_to_json(h));
                      return out;
                  });
}

// The rebuild holds the live lock; the training slot is taken only after it is released.
CmdResult<ojson> training_enter_cmd(CommandContext& c, Json&) {
    AppState& s = *c.state;
    std::optional<TrainingEntry> entry;
    {
        auto live = lock_local_db(s);
        if (!live) return command_failure(live.error());
        auto built = build_training_store(**live, s.paths.training_db_path, s.db_key);
        if (!built) return command_failure(built.error());
        entry.emplace(std::move(*built));
    }
    auto training = lock_training(s);
    if (!training) return command_failure(training.error());
    (**training).reset();
    (**training).emplace(std::move(entry->store));
    return identity_to_json(entry->identity);
}

CmdResult<ojson> training_exit_cmd(CommandContext& c, Json&) {
    auto training = lock_training(*c.state);
    if (!training) return command_failure(training.error());
    (**training).reset();
    return ojson(nullptr);
}

CmdResult<ojson> check_update_cmd(CommandContext& c, Json&) {
    return json_answer(run_check_update(*c.state),
                  [](const std::optional<UpdateInfo>& info) { return info ? update_info_to_json(*info) : ojson(nullptr); });
}

CmdResult<ojson> install_update_cmd(CommandContext& c, Json&) { return null_answer(run_install_update(*c.state, c.app)); }

const std::map<std::string_view, Body>& bodies() {
    static const std::map<std::string_view, Body> table = {
        {"app_info", app_info},
        {"get_identity", get_identity_cmd},
        {"enroll_register", enroll_register_cmd},
        {"chain_head", chain_head_cmd},
        {"record_event", record_event_cmd},
        {"query", query_cmd},
        {"find_barcode", find_barcode_cmd},
        {"search_products", search_products_cmd},
        {"save_cart", save_cart_cmd},
        {"discard_cart", discard_cart_cmd},
        {"list_carts", list_carts_cmd},
        {"set_ui_state", set_ui_state_cmd},
        {"check_pin", check_pin_command},
        {"sync_status", sync_status},
        {"sync_now", sync_now},
        {"report_presence", report_presence},
        {"training_enter", training_enter_cmd},
        {"training_exit", training_exit_cmd},
        {"print_raster", print_raster_command},
        {"open_drawer", open_drawer_command},
        {"discover_printers", discover_printers_command},
        {"prerequisite_checks", prerequisite_checks_command},
        {"diagnostics_report", diagnostics_report_command},
        {"export_support_report", export_support_report_command},
        {"check_update", check_update_cmd},
        {"install_update", install_update_cmd},
        {"customer_display_open", customer_display_open_command},
        {"customer_display_update", customer_display_update_command},
        {"monitors", monitors},
    };
    return table;
}

void send(CommandReply& reply, const CommandAnswer& a) {
    switch (a.kind) {
        case CommandReply::Kind::Result: reply.resolve(a.text); break;
        case CommandReply::Kind::Error: reply.reject_error(a.text); break;
        case CommandReply::Kind::Refusal: reply.reject_text(a.text); break;
    }
}
}  // namespace

CommandAnswer run_guarded(std::string_view name, const std::function<CmdResult<nlohmann::ordered_json>()>& body) {
    try {
        auto result = body();
        if (result) return {CommandReply::Kind::Result, result->dump()};
        return {CommandReply::Kind::Error, serialize_command_error(result.error()).dump()};
    } catch (const std::exception& e) {
        log_panic(fmt::format("commande {}", name), e.what());
    } catch (...) {
        log_panic(fmt::format("commande {}", name), "");
    }
    return {CommandReply::Kind::Refusal, fmt::format("command {} failed abnormally", name)};
}

bool dispatch_command(CommandContext& context, CommandCall& call, CommandReply& reply) {
    const Registry& registry = build_ipc_registry();
    const CommandDesc* command = registry.command(call.name);
    if (!command) return false;
    if (context.state) context.state->last_command_ms.store(context.state->clock->now_ms());
    // The page's text is read here, once; a caller that read the call with the rest of its input hands the value on.
    auto raw = call.parsed_args ? Result<Json>(std::move(*call.parsed_args)) : parse_json_strict(call.args_json);
    if (!raw) {
        reply.reject_text(fmt::format("invalid args for command `{}`: {}", call.name, raw.error().message()));
        return true;
    }
    if (!raw->is_object()) {
        reply.reject_text(fmt::format("invalid args for command `{}`: arguments must be a JSON object", call.name));
        return true;
    }
    auto args = decode_args(registry, *command, std::move(*raw));
    if (!args) {
        reply.reject_text(args.error());
        return true;
    }
    if (!context.state) {
        reply.reject_text(fmt::format("command {} called before set-up finished", call.name));
        return true;
    }
    const Body body = bodies().at(command->name);
    if (!command->async) {
        send(reply, run_guarded(command->name, [&] { return body(context, *args); }));
        return true;
    }
    TaskPool& pool = command->name == "discover_printers" || command->name == "prerequisite_checks"
                         ? context.blocking
                         : context.workers;
    auto shared_reply = std::make_shared<CommandReply>(std::move(reply));
    pool.submit([&context, body, name = command->name, args = std::move(*args), shared_reply]() mutable {
        CommandAnswer a = run_guarded(name, [&] { return body(context, args); });
        context.app.post([shared_reply, a = std::move(a)] { send(*shared_reply, a); });
    });
    return true;
}

}  // namespace pos
