#include "src/enroll.h"

#include <algorithm>

#include <fmt/format.h>

#include "build_config.h"

namespace pos {

namespace {

using json = nlohmann::json;

// The upper-case form of one code point when it is made of ASCII letters only. Beside a-z, only these letters
// upper-case to ASCII under the full Unicode mapping; every other non-ASCII letter stays non-ASCII, so a code
// that holds one can never pass the format check.
std::optional<std::string_view> ascii_upper(uint32_t cp) {
    switch (cp) {
        case 0x00df: return "SS";   // sharp s
        case 0x0131: return "I";    // dotless i
        case 0x017f: return "S";    // long s
        case 0xfb00: return "FF";
        case 0xfb01: return "FI";
        case 0xfb02: return "FL";
        case 0xfb03: return "FFI";
        case 0xfb04: return "FFL";
        case 0xfb05: return "ST";
        case 0xfb06: return "ST";
    }
    return std::nullopt;
}

CoreError code_format() { return CoreError::invalid_request("ENROLLMENT_CODE_FORMAT"); }

Result<std::string> required_text(const json& object, const char* member) {
    auto it = object.find(member);
    if (it == object.end() || !it->is_string())
        return fail(CoreError::data_invalid(fmt::format("réponse d'enrôlement : {} manquant ou invalide", member)));
    return it->get<std::string>();
}

}  // namespace

Result<std::string> normalize_enrollment_code(std::string_view typed) {
    const std::string_view trimmed = trim_unicode_whitespace(typed);
    std::string code;
    for (size_t at = 0; at < trimmed.size();) {
        auto cp = decode_utf8(trimmed, at);
        if (!cp) return fail(code_format());
        at += cp->second;
        if (cp->first < 0x80) {
            const char c = static_cast<char>(cp->first);
            code.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
        } else if (auto upper = ascii_upper(cp->first)) {
            code += *upper;
        } else {
            return fail(code_format());
        }
        if (code.size() > 8) return fail(code_format());
    }
    const bool well_formed = code.size() == 8 && std::all_of(code.begin(), code.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
    });
    if (!well_formed) return fail(code_format());
    return code;
}

Result<std::string> enroll_request_body(std::string_view app_version, std::string_view code,
                                        const MachineFingerprint& fingerprint, std::string_view name,
                                        std::string_view os, std::string_view public_key_b64) {
    // nlohmann's object keeps members in byte order of their names, the order the server expects.
    const json body = {{"app_version", app_version},         {"code", code},
                       {"fingerprint", serialize_fingerprint(fingerprint)},
                       {"name", name},                        {"os", os},
                       {"public_key", public_key_b64}};
    try {
        return body.dump();
    } catch (const json::exception& e) {
        return fail(CoreError::data_invalid(e.what()));  // text that is not UTF-8
    }
}

Result<ServerKey> read_server_key(const json& value) {
    if (!value.is_object()) return fail(CoreError::data_invalid("clé du serveur : objet attendu"));
    auto key_id = required_text(value, "key_id");
    if (!key_id) return fail(key_id.error());
    auto public_key = required_text(value, "public_key");
    if (!public_key) return fail(public_key.error());
    return ServerKey{std::move(*key_id), std::move(*public_key)};
}

Result<EnrollResponse> read_enroll_response(std::string_view body) {
    auto parsed = parse_json_strict(body);
    if (!parsed) return fail(parsed.error());
    if (!parsed->is_object()) return fail(CoreError::data_invalid("réponse d'enrôlement : objet attendu"));
    EnrollResponse answer;
    const std::pair<const char*, std::string*> texts[] = {
        {"tenant_id", &answer.tenant_id},         {"store_id", &answer.store_id},
        {"register_id", &answer.register_id},     {"ticket_prefix", &answer.ticket_prefix},
        {"genesis_hash", &answer.genesis_hash},   {"server_time", &answer.server_time},
    };
    for (const auto& [member, target] : texts) {
        auto text = required_text(*parsed, member);
        if (!text) return fail(text.error());
        *target = std::move(*text);
    }
    auto keys = parsed->find("server_keys");
    if (keys == parsed->end() || !keys->is_array())
        return fail(CoreError::data_invalid("réponse d'enrôlement : server_keys manquant ou invalide"));
    for (const auto& item : *keys) {
        auto key = read_server_key(item);
        if (!key) return fail(key.error());
        answer.server_keys.push_back(std::move(*key));
    }
    return answer;
}

Result<std::optional<std::string>> read_enroll_problem(std::string_view body) {
    auto parsed = parse_json_strict(body);
    if (!parsed) return fail(parsed.error());
    if (!parsed->is_object()) return fail(CoreError::data_invalid("réponse d'erreur : objet attendu"));
    auto code = parsed->find("code");
    if (code == parsed->end()) return std::optional<std::string>();
    if (!code->is_string()) return fail(CoreError::data_invalid("réponse d'erreur : code invalide"));
    return std::optional<std::string>(code->get<std::string>());
}

Result<EnrollResponse> send_enrollment(HttpTransport& transport, const std::string& base_url, std::string body) {
    const HttpRequest request{.path = "/v1/devices/enroll",
                              .headers = {{"content-type", "application/json"}, {"accept", "application/json"}},
                              .body = std::move(body),
                              .method = "POST"};
    auto response = transport.send(base_url, request);
    if (!response) return fail(CoreError::network(std::move(response.error())));
    if (response->status != 200 && response->status != 201) {
        auto problem = read_enroll_problem(response->body);
        std::string code = problem && *problem ? **problem : std::string();
        return fail(CoreError::server(response->status, std::move(code)));
    }
    return read_enroll_response(response->body);
}

Status check_genesis(const EnrollResponse& answer, std::string_view public_key_b64) {
    // TODO(rebase): the journal's compute_genesis_hash.
    const std::string own = sha256_hex(fmt::format("{}|{}|{}|{}", build_config::genesis_label, answer.tenant_id,
                                                   answer.register_id, public_key_b64));
    if (own != answer.genesis_hash) return fail(CoreError::invalid_request("GENESIS_MISMATCH"));
    return {};
}

}  // namespace pos
