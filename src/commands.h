#pragma once
// The command layer: the error every fallible command answers with and its one conversion from core errors, the
// typed command bodies, the bodies as the dispatcher runs them with what they share on their JSON side, and the
// dispatcher.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/src/diagnostics.h"
#include "core/src/error.h"
#include "core/src/pin.h"
#include "core/src/prereq.h"
#include "core/src/printer.h"
#include "core/src/store.h"
#include "src/shell.h"
#include "src/task_pool.h"

namespace pos {

struct CmdError {
    std::string code;
    std::optional<std::string> detail;  // for the log and support; never shown to the user as it stands

    bool operator==(const CmdError&) const = default;
};

// The code text of a core error kind.
std::string_view error_code_name(ErrorKind kind);

// The one rule that turns a core error into a command error; its detail is the redacted French text.
CmdError command_error_from_core(CoreError error);

// {"code":…,"detail":… or null}, members in that order.
nlohmann::ordered_json serialize_command_error(const CmdError& error);

template <typename T>
using CmdResult = std::expected<T, CmdError>;

// A core error as a command's failure, by the one conversion rule.
inline std::unexpected<CmdError> command_failure(CoreError error) {
    return std::unexpected(command_error_from_core(std::move(error)));
}

// A core result as a command's: its value as it is, its error converted.
template <typename T>
CmdResult<T> command_result(Result<T> result) {
    if (!result) return command_failure(std::move(result).error());
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// ---- Store command bodies: each works on the active store (training while it is open), except set_ui_state,
// which always writes the live database.

struct AppState;

CmdResult<std::optional<Identity>> get_identity(AppState& state);
CmdResult<ChainHead> chain_head(AppState& state);
// Records the draft, then wakes the sync thread unless training is on.
CmdResult<Recorded> record_event(AppState& state, const EventDraft& draft);
CmdResult<void> save_cart(AppState& state, const PendingCart& cart);
CmdResult<void> discard_cart(AppState& state, std::string_view cart_id);
CmdResult<std::vector<PendingCart>> list_carts(AppState& state);
// Writes a "ui:" or "pos:" key of the live database; any other key is "LOCAL_STATE_PROTECTED".
CmdResult<void> set_ui_state(AppState& state, std::string_view key, const Json& value);

// ---- Operator PIN, prerequisites and diagnostics

// Always on the live database, also in training.
CmdResult<PinCheck> check_pin(AppState& state, std::string_view user_id, std::string_view pin, uint32_t max_attempts);
// The ten rows for the data folder; an evaluation that breaks down is "PREREQ_FAILED".
CmdResult<std::vector<Check>> prerequisite_checks(AppState& state);
CmdResult<SupportReport> diagnostics_report(AppState& state);
// Writes the report into the data folder under the database lock and answers the file's path.
CmdResult<std::string> export_support_report(AppState& state);

// ---- Device command bodies: printing and the drawer on the command's own thread, discovery on a blocking one.

// The image of print_raster: `height` rows of `width`/8 bytes, top row first, the leftmost dot in the most
// significant bit, a set bit printing a dot.
struct RasterJob {
    uint32_t width = 0;
    uint32_t height = 0;
    std::string bits_b64;
    std::optional<bool> open_drawer;  // absent: no pulse; false: drawer pin 2; true: pin 5
};

// Writes the technical-log row of a failed send (none when the database lock is poisoned), then converts.
CmdError log_hardware_failure(AppState& state, CoreError error);
// Prints the job, with the drawer pulse when it asks for one and training is off.
CmdResult<void> print_raster(AppState& state, const PrinterTarget& target, const RasterJob& job);
// Sends the five pulse bytes alone; in training nothing is sent ("TRAINING_DRAWER_DISABLED").
CmdResult<void> open_drawer(AppState& state, const PrinterTarget& target, bool pin5);
CmdResult<Discovery> discover_printers(bool scan_network);

// ---- The customer display: the window "customer" on the chosen monitor, and the payloads forwarded to it alone.

CmdResult<void> customer_display_open(AppHandle& app, uint32_t screen_index);
CmdResult<void> customer_display_update(AppHandle& app, const Json& payload);

// ---- The dispatcher: one handler for every command call of the page.

// What the bodies run with. The long commands run on its pools, so they never hold the main loop; the pools are its
// last members, so they finish their tasks while the rest of the context still lives.
struct CommandContext {
    AppHandle& app;
    AppState* state = nullptr;  // set once set-up has built it
    TaskPool workers{2};        // the async run time's worker threads (RunsOn::AsyncRuntime)
    TaskPool blocking{4};       // its blocking pool (RunsOn::BlockingPool)
};

// A command's body as the dispatcher runs it: the arguments the registry decoded in (a body may move out of them),
// JSON out.
using CommandBody = CmdResult<nlohmann::ordered_json> (*)(CommandContext& context, Json& args);

struct NamedBody {
    std::string_view name;
    CommandBody body;
};

// Every command's body under the name the registry gives the command.
std::span<const NamedBody> command_bodies();
// The body of the command so named; null when there is none.
CommandBody find_command_body(std::string_view name) noexcept;

// The store commands' bodies.
CmdResult<nlohmann::ordered_json> get_identity_command(CommandContext& context, Json& args);
CmdResult<nlohmann::ordered_json> chain_head_command(CommandContext& context, Json& args);
CmdResult<nlohmann::ordered_json> record_event_command(CommandContext& context, Json& args);
CmdResult<nlohmann::ordered_json> query_command(CommandContext& context, Json& args);
CmdResult<nlohmann::ordered_json> find_barcode_command(CommandContext& context, Json& args);
CmdResult<nlohmann::ordered_json> search_products_command(CommandContext& context, Json& args);
CmdResult<nlohmann::ordered_json> save_cart_command(CommandContext& context, Json& args);
CmdResult<nlohmann::ordered_json> discard_cart_command(CommandContext& context, Json& args);
CmdResult<nlohmann::ordered_json> list_carts_command(CommandContext& context, Json& args);
CmdResult<nlohmann::ordered_json> set_ui_state_command(CommandContext& context, Json& args);
CmdResult<nlohmann::ordered_json> training_enter_command(CommandContext& context, Json& args);
CmdResult<nlohmann::ordered_json> training_exit_command(CommandContext& context, Json& args);

// What the till tells of itself and its sync, and the two calls that feed the sync thread.
CmdResult<nlohmann::ordered_json> app_info_command(CommandContext& context, Json& args);
CmdResult<nlohmann::ordered_json> sync_status_command(CommandContext& context, Json& args);
CmdResult<nlohmann::ordered_json> sync_now_command(CommandContext& context, Json& args);
CmdResult<nlohmann::ordered_json> report_presence_command(CommandContext& context, Json& args);

// The commands that reach the back office.
CmdResult<nlohmann::ordered_json> enroll_register_command(CommandContext& context, Json& args);
CmdResult<nlohmann::ordered_json> check_update_command(CommandContext& context, Json& args);
CmdResult<nlohmann::ordered_json> install_update_command(CommandContext& context, Json& args);

// The device commands.
CmdResult<nlohmann::ordered_json> print_raster_command(CommandContext& context, Json& args);
CmdResult<nlohmann::ordered_json> open_drawer_command(CommandContext& context, Json& args);
CmdResult<nlohmann::ordered_json> discover_printers_command(CommandContext& context, Json& args);
CmdResult<nlohmann::ordered_json> customer_display_open_command(CommandContext& context, Json& args);
CmdResult<nlohmann::ordered_json> customer_display_update_command(CommandContext& context, Json& args);
CmdResult<nlohmann::ordered_json> monitors_command(CommandContext& context, Json& args);

// The PIN, prerequisite and diagnostics commands.
CmdResult<nlohmann::ordered_json> check_pin_command(CommandContext& context, Json& args);
CmdResult<nlohmann::ordered_json> prerequisite_checks_command(CommandContext& context, Json& args);
CmdResult<nlohmann::ordered_json> diagnostics_report_command(CommandContext& context, Json& args);
CmdResult<nlohmann::ordered_json> export_support_report_command(CommandContext& context, Json& args);

// The default server base URL: a build setting.
std::string default_api_base();

// ---- What the bodies share on their JSON side

// A command's typed answer written as JSON; its error as it stands.
template <typename T, typename ToJson>
CmdResult<nlohmann::ordered_json> json_answer(CmdResult<T> result, ToJson&& to_json) {
    if (!result) return std::unexpected(std::move(result).error());
    return to_json(*result);
}

// The answer of a command that succeeds without data: JSON null.
inline CmdResult<nlohmann::ordered_json> null_answer(CmdResult<void> result) {
    if (!result) return std::unexpected(std::move(result).error());
    return nlohmann::ordered_json(nullptr);
}

// An optional value as a JSON member: the value written by `to_json`, or null.
template <typename T, typename ToJson>
nlohmann::ordered_json json_or_null(const std::optional<T>& value, ToJson&& to_json) {
    return value ? nlohmann::ordered_json(to_json(*value)) : nlohmann::ordered_json(nullptr);
}

// An optional value as a JSON member: the value as it is, or null.
template <typename T>
nlohmann::ordered_json json_or_null(const std::optional<T>& value) {
    return json_or_null(value, [](const T& v) { return nlohmann::ordered_json(v); });
}

// A list as a JSON array, each item written by `to_json`.
template <typename T, typename ToJson>
nlohmann::ordered_json json_list(const std::vector<T>& items, ToJson&& to_json) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& item : items) out.push_back(to_json(item));
    return out;
}

// A decoded member that may be null as an optional value.
template <typename T>
std::optional<T> optional_from_json(const Json& value) {
    return value.is_null() ? std::nullopt : std::optional<T>(value.get<T>());
}

// ---- Running and answering

struct CommandAnswer {
    CommandReply::Kind kind;
    std::string text;
};

// Runs one command body; one that fails abnormally is logged as a panic and refused with the shell's text, and
// the till goes on (a lock it held stays poisoned).
CommandAnswer run_guarded(std::string_view name, const std::function<CmdResult<nlohmann::ordered_json>()>& body);

// Answers false when the name is not a command of this program; otherwise arranges the answer.
bool dispatch_command(CommandContext& context, CommandCall& call, CommandReply& reply);

}  // namespace pos
