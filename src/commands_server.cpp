// The commands that reach the back office, as the dispatcher calls them: enrolment and the program updates.
#include "src/commands.h"
#include "src/enroll.h"
#include "src/state.h"
#include "src/updater.h"

namespace pos {

using ojson = nlohmann::ordered_json;

CmdResult<ojson> enroll_register_command(CommandContext& c, Json& a) {
    return json_answer(command_result(run_enroll_register(*c.state, a["code"].get<std::string>(),
                                                          a["register_name"].get<std::string>(), c.state->server)),
                       identity_to_json);
}

CmdResult<ojson> check_update_command(CommandContext& c, Json&) {
    return json_answer(run_check_update(*c.state),
                       [](const std::optional<UpdateInfo>& info) { return json_or_null(info, update_info_to_json); });
}

CmdResult<ojson> install_update_command(CommandContext& c, Json&) {
    return null_answer(run_install_update(*c.state, c.app));
}

}  // namespace pos
