// The dispatcher: each call read against the registry, run by its body in the guard on its thread, and answered.
#include <memory>

#include <fmt/format.h>

#include "src/commands.h"
#include "src/logging.h"
#include "src/registry.h"
#include "src/state.h"

namespace pos {

namespace {

// Beside the registry, which describes each command; a test holds the two to the same names.
constexpr NamedBody kBodies[] = {
    {"app_info", app_info_command},
    {"get_identity", get_identity_command},
    {"enroll_register", enroll_register_command},
    {"chain_head", chain_head_command},
    {"record_event", record_event_command},
    {"query", query_command},
    {"find_barcode", find_barcode_command},
    {"search_products", search_products_command},
    {"save_cart", save_cart_command},
    {"discard_cart", discard_cart_command},
    {"list_carts", list_carts_command},
    {"set_ui_state", set_ui_state_command},
    {"check_pin", check_pin_command},
    {"sync_status", sync_status_command},
    {"sync_now", sync_now_command},
    {"report_presence", report_presence_command},
    {"training_enter", training_enter_command},
    {"training_exit", training_exit_command},
    {"print_raster", print_raster_command},
    {"open_drawer", open_drawer_command},
    {"discover_printers", discover_printers_command},
    {"prerequisite_checks", prerequisite_checks_command},
    {"diagnostics_report", diagnostics_report_command},
    {"export_support_report", export_support_report_command},
    {"check_update", check_update_command},
    {"install_update", install_update_command},
    {"customer_display_open", customer_display_open_command},
    {"customer_display_update", customer_display_update_command},
    {"monitors", monitors_command},
};

void send(CommandReply& reply, const CommandAnswer& a) {
    switch (a.kind) {
        case CommandReply::Kind::Result: reply.resolve(a.text); break;
        case CommandReply::Kind::Error: reply.reject_error(a.text); break;
        case CommandReply::Kind::Refusal: reply.reject_text(a.text); break;
    }
}

// The pool of a command that runs as a task; none for one that runs on the user-interface thread.
TaskPool* task_pool_for(CommandContext& context, RunsOn runs_on) {
    switch (runs_on) {
        case RunsOn::AsyncRuntime: return &context.workers;
        case RunsOn::BlockingPool: return &context.blocking;
        case RunsOn::UiThread: break;
    }
    return nullptr;
}

}  // namespace

std::span<const NamedBody> command_bodies() { return kBodies; }

CommandBody find_command_body(std::string_view name) noexcept {
    for (const NamedBody& entry : kBodies)
        if (entry.name == name) return entry.body;
    return nullptr;
}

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
    const CommandBody body = find_command_body(command->name);
    if (!body) {
        reply.reject_text(fmt::format("command {} has no body", call.name));
        return true;
    }
    TaskPool* pool = task_pool_for(context, command->runs_on);
    if (!pool) {
        send(reply, run_guarded(command->name, [&] { return body(context, *args); }));
        return true;
    }
    auto shared_reply = std::make_shared<CommandReply>(std::move(reply));
    pool->submit([&context, body, name = command->name, args = std::move(*args), shared_reply]() mutable {
        CommandAnswer a = run_guarded(name, [&] { return body(context, args); });
        context.app.post([shared_reply, a = std::move(a)] { send(*shared_reply, a); });
    });
    return true;
}

}  // namespace pos
