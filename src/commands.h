#pragma once
// The command layer: the error every fallible command answers with and its one conversion from core errors.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/src/error.h"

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

}  // namespace pos
