// Enrolment: the code made canonical, the exchange with the back office, the genesis check, the identity stored.
#include "src/enroll.h"

#include <algorithm>

#include <fmt/format.h>

#include "build_config.h"
#include "core/src/db.h"
#include "core/src/json.h"
#include "core/src/journal.h"
#include "core/src/utf8.h"
#include "core/src/winsys.h"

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
        const Utf8Char ch = read_utf8(trimmed, at);
        if (!ch.valid) return fail(code_format());
        at += ch.size;
        if (ch.cp < 0x80) {
            const char c = static_cast<char>(ch.cp);
            code.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
        } else if (auto upper = ascii_upper(ch.cp)) {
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
    return write_json(body);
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
                              .method = "POST",
                              .exchange = Exchange::Enrolment};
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
    if (compute_genesis_hash(answer.tenant_id, answer.register_id, public_key_b64) != answer.genesis_hash)
        return fail(CoreError::invalid_request("GENESIS_MISMATCH"));
    return {};
}

namespace {

// Overwrites the working copy of the secret key bytes however enrolment ends.
class WipedSeed {
public:
    WipedSeed() = default;
    WipedSeed(const WipedSeed&) = delete;
    WipedSeed& operator=(const WipedSeed&) = delete;
    ~WipedSeed() {
        volatile uint8_t* p = bytes.data();
        for (size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
    }
    KeyBytes bytes{};
};

Identity identity_from(const EnrollResponse& answer, std::string register_name, std::string public_key_b64,
                       std::string api_base_url, std::string enrolled_at) {
    Identity identity;
    identity.tenant_id = answer.tenant_id;
    identity.store_id = answer.store_id;
    identity.register_id = answer.register_id;
    identity.register_name = std::move(register_name);
    identity.ticket_prefix = answer.ticket_prefix;
    identity.public_key_b64 = std::move(public_key_b64);
    identity.genesis_hash = answer.genesis_hash;
    identity.server_keys = answer.server_keys;
    identity.api_base_url = std::move(api_base_url);
    identity.enrolled_at = std::move(enrolled_at);
    identity.training = false;
    return identity;
}

// Everything but the wake-up, with the database lock held by the caller.
Result<Identity> enroll_holding_db(AppState& state, LocalStore& store, std::string_view typed_code,
                                   std::string_view register_name, const ServerSettings& server) {
    auto enrolled = is_enrolled(store);
    if (!enrolled) return fail(enrolled.error());
    if (*enrolled) return fail(CoreError::invalid_request("REGISTER_ALREADY_ENROLLED"));

    auto code = normalize_enrollment_code(typed_code);
    if (!code) return fail(code.error());

    WipedSeed seed;
    if (auto random = winsys::random_bytes(seed.bytes); !random) return fail(random.error());
    auto created = SigningKey::from_seed(seed.bytes);
    if (!created) return fail(created.error());
    auto key = std::make_shared<const SigningKey>(std::move(*created));
    const std::string public_key_b64 = key->public_key_b64();

    const std::string name(trim_unicode_whitespace(register_name));
    auto body = enroll_request_body(state.app_version, *code, machine_fingerprint(), name, state.os, public_key_b64);
    if (!body) return fail(body.error());

    CurlTransport transport(server.transport);
    auto answer = send_enrollment(transport, server.base_url, std::move(*body));
    if (!answer) return fail(answer.error());
    if (auto genesis = check_genesis(*answer, public_key_b64); !genesis) return fail(genesis.error());

    // Taken before anything is written, so that a poisoned slot leaves nothing behind.
    auto slot = state.device_key.lock();
    // Enrolment names this lock its own way, unlike device_signing_key.
    if (!slot) return fail(CoreError::invalid_request("verrou de clé"));

    const auto key_file = protected_key_path(state.paths.keys_dir, DEVICE_KEY_ENTRY);
    if (auto written = write_protected_key(state.paths.keys_dir, DEVICE_KEY_ENTRY, *state.vault, seed.bytes);
        !written)
        return fail(written.error());

    const Identity identity = identity_from(*answer, name, public_key_b64, server.base_url,
                                            format_timestamp(store.clock().now_ms()));
    // The identity and the clock offset are stored together or not at all.
    auto stored = store.in_transaction(TxMode::Immediate, [&]() -> Status {
        if (auto attached = attach_identity(store, identity); !attached) return attached;
        return keep_server_time(store, answer->server_time);
    });
    if (!stored) {
        std::error_code ignored;
        std::filesystem::remove(key_file, ignored);  // an unenrolled till keeps no device key
        return fail(stored.error());
    }

    **slot = std::move(key);
    return identity;
}

}  // namespace

Result<Identity> run_enroll_register(AppState& state, std::string_view code, std::string_view register_name,
                                     const ServerSettings& server) {
    Result<Identity> identity = [&]() -> Result<Identity> {
        auto live = lock_local_db(state);
        if (!live) return fail(live.error());
        return enroll_holding_db(state, **live, code, register_name, server);
    }();
    if (identity) notify_sync_worker(*state.sync.sync_trigger);
    return identity;
}

}  // namespace pos
