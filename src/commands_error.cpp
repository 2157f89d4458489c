// The command error: the code name of each core error kind, the one conversion from core errors, and its wire form.
#include "src/commands.h"

#include <utility>

#include "core/src/diagnostics.h"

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
    out["detail"] = json_or_null(error.detail);
    return out;
}

}  // namespace pos
