#pragma once
// Enrolment: binding the till, once, to one register of the back office.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/src/error.h"
#include "core/src/store.h"
#include "core/src/sync.h"
#include "src/state.h"

namespace pos {

struct EnrollResponse {
    std::string tenant_id;
    std::string store_id;
    std::string register_id;
    std::string ticket_prefix;
    std::string genesis_hash;
    std::vector<ServerKey> server_keys;
    std::string server_time;
};

// Trimmed and upper-cased (full Unicode mapping) code of exactly 8 ASCII letters or digits; otherwise
// "INVALID_REQUEST" with the message "ENROLLMENT_CODE_FORMAT".
Result<std::string> normalize_enrollment_code(std::string_view typed);

// The request body: compact, members in byte order of their names; text that is not UTF-8 is
// "LOCAL_DATA_INVALID".
Result<std::string> enroll_request_body(std::string_view app_version, std::string_view code,
                                        const MachineFingerprint& fingerprint, std::string_view name,
                                        std::string_view os, std::string_view public_key_b64);

Result<ServerKey> read_server_key(const nlohmann::json& value);
// Every member required, unknown ones ignored, a duplicated one refused ("LOCAL_DATA_INVALID").
Result<EnrollResponse> read_enroll_response(std::string_view body);
// The error answer's optional code.
Result<std::optional<std::string>> read_enroll_problem(std::string_view body);

// Sends the unsigned enrolment request and reads a 200 or 201 answer. No answer: "NETWORK_UNAVAILABLE"; another
// status: "SERVER_ERROR" with the server's code; an unreadable answer: "LOCAL_DATA_INVALID".
Result<EnrollResponse> send_enrollment(HttpTransport& transport, const std::string& base_url, std::string body);

// The answer's genesis hash must be the till's own computation, byte for byte; else "GENESIS_MISMATCH".
Status check_genesis(const EnrollResponse& answer, std::string_view public_key_b64);

// The whole enrolment under the database lock: refuses an enrolled till, checks the code, creates the device
// key, asks the server, checks the genesis hash, keeps the key in the vault and stores the identity and the
// server clock offset together, then puts the key in the application state and wakes the sync thread.
// A failure leaves no identity, no device key file and no key in the state.
Result<Identity> run_enroll_register(AppState& state, std::string_view code, std::string_view register_name,
                                     const ServerSettings& server = {});

}  // namespace pos
