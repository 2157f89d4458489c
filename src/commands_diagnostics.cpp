// The operator PIN, prerequisite and diagnostics commands.
#include <exception>

#include <fmt/format.h>

#include "src/commands.h"
#include "src/state.h"

namespace pos {

CmdResult<PinCheck> check_pin(AppState& state, std::string_view user_id, std::string_view pin, uint32_t max_attempts) {
    auto live = lock_local_db(state);
    if (!live) return command_failure(live.error());
    return command_result(verify_pin(**live, user_id, pin, max_attempts));
}

CmdResult<std::vector<Check>> prerequisite_checks(AppState& state) {
    const std::filesystem::path data_dir = state.paths.root;
    try {
        return evaluate_prerequisites(data_dir);
    } catch (const std::exception& e) {
        return std::unexpected(CmdError{"PREREQ_FAILED", fmt::format("vérification interrompue : {}", e.what())});
    }
}

CmdResult<SupportReport> diagnostics_report(AppState& state) {
    auto live = lock_local_db(state);
    if (!live) return command_failure(live.error());
    return command_result(build_support_report(**live, state.app_version, state.os));
}

CmdResult<std::string> export_support_report(AppState& state) {
    auto live = lock_local_db(state);
    if (!live) return command_failure(live.error());
    auto report = build_support_report(**live, state.app_version, state.os);
    if (!report) return command_failure(std::move(report).error());
    auto path = write_support_report(*report, state.paths.root);
    if (!path) return command_failure(std::move(path).error());
    return path->string();
}

// ---- Dispatcher bodies

using ojson = nlohmann::ordered_json;

CmdResult<ojson> check_pin_command(CommandContext& c, Json& a) {
    return json_answer(check_pin(*c.state, a["user_id"].get<std::string>(), a["pin"].get<std::string>(),
                                 a["max_attempts"].get<uint32_t>()),
                       pin_check_to_json);
}

CmdResult<ojson> prerequisite_checks_command(CommandContext& c, Json&) {
    return json_answer(prerequisite_checks(*c.state),
                       [](const std::vector<Check>& checks) { return json_list(checks, check_to_json); });
}

CmdResult<ojson> diagnostics_report_command(CommandContext& c, Json&) {
    return json_answer(diagnostics_report(*c.state), support_report_to_json);
}

CmdResult<ojson> export_support_report_command(CommandContext& c, Json&) {
    return json_answer(export_support_report(*c.state), [](const std::string& path) { return ojson(path); });
}

}  // namespace pos
