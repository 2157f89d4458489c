// The signed exchange with the server: the server's error answers, the request's signature, clock and gzip body,
// and one exchange with its retry on the server's clock and the register status it keeps.
#include "core/src/sync.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "core/src/encoding.h"

namespace pos {

namespace {

std::span<const uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

Result<Problem> read_problem(std::string_view body) {
    auto parsed = parse_json_strict(body);
    if (!parsed) return fail(parsed.error());
    if (!parsed->is_object()) return fail(CoreError::data_invalid("réponse d'erreur : objet attendu"));
    Problem problem;
    for (auto [member, target] : {std::pair{"code", &problem.code}, std::pair{"server_time", &problem.server_time}}) {
        auto it = parsed->find(member);
        if (it == parsed->end()) continue;
        if (!it->is_string()) return fail(CoreError::data_invalid(fmt::format("réponse d'erreur : {} invalide", member)));
        *target = it->get<std::string>();
    }
    return problem;
}

CoreError server_error_from_response(const HttpResponse& response) {
    auto problem = read_problem(response.body);
    std::string code = problem && problem->code ? *problem->code : std::string();
    return CoreError::server(response.status, std::move(code));
}

Result<std::string> sign_request(const SigningKey& key, std::string_view method, std::string_view path,
                                 std::string_view body, std::string_view timestamp) {
    std::string upper(method);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const std::string text = fmt::format("{}\n{}\n{}\n{}", upper, path, hex_lower(sha256(body)), timestamp);
    auto signature = key.sign(as_bytes(text));
    if (!signature) return fail(signature.error());
    return base64_encode(*signature);
}

Result<std::string> gzip_compress(std::string_view bytes) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return fail(CoreError::io("compression gzip impossible"));
    std::string out = {'\x1f', '\x8b', '\x08', '\x00', '\x00', '\x00', '\x00', '\x00', '\x00', '\xff'};
    const size_t header = out.size();
    out.resize(header + deflateBound(&z, static_cast<uLong>(bytes.size())));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data() + header);
    z.avail_out = static_cast<uInt>(out.size() - header);
    const int rc = deflate(&z, Z_FINISH);
    const size_t produced = z.total_out;
    deflateEnd(&z);
    if (rc != Z_STREAM_END) return fail(CoreError::io("compression gzip impossible"));
    out.resize(header + produced);
    const uint32_t crc = static_cast<uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    for (uint32_t word : {crc, size})
        for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((word >> shift) & 0xff));
    return out;
}

std::string request_timestamp(int64_t now_ms, std::optional<int64_t> server_offset_ms) {
    int64_t stamp = now_ms;
    if (server_offset_ms && __builtin_add_overflow(now_ms, *server_offset_ms, &stamp)) stamp = now_ms;
    return fmt::format("{}", stamp);
}

Result<HttpRequest> build_signed_request(const Signer& signer, Exchange exchange, std::string_view method,
                                         std::string path, std::string_view body, bool compress,
                                         std::string_view timestamp) {
    const bool is_get = method == "GET";
    HttpRequest request;
    request.method = std::string(method);
    request.exchange = exchange;
    const std::string_view signed_body = is_get ? std::string_view() : body;
    auto signature = sign_request(signer.key, method, path, signed_body, timestamp);
    if (!signature) return fail(signature.error());
    request.path = std::move(path);
    request.headers = {
        {"x-register-id", signer.register_id},
        {"x-tenant-id", signer.tenant_id},
        {"x-timestamp", std::string(timestamp)},
        {"x-signature", std::move(*signature)},
        {"x-app-version", signer.app_version},
        {"accept", "application/json"},
    };
    if (!is_get) {
        request.headers.emplace_back("content-type", "application/json");
        if (compress) {
            request.headers.emplace_back("content-encoding", "gzip");
            auto packed = gzip_compress(body);
            if (!packed) return fail(packed.error());
            request.body = std::move(*packed);
        } else {
            request.body = std::string(body);
        }
    }
    return request;
}

std::optional<int64_t> clock_skew_offset(const HttpResponse& response, int64_t now_ms) {
    if (response.status != 401) return std::nullopt;
    auto problem = read_problem(response.body);
    if (!problem || problem->code != "REGISTER_CLOCK_SKEW" || !problem->server_time) return std::nullopt;
    auto server_ms = parse_rfc3339_ms(*problem->server_time);
    int64_t offset = 0;
    if (!server_ms || __builtin_sub_overflow(*server_ms, now_ms, &offset)) return std::nullopt;
    return offset;
}

std::optional<std::string> refused_register_status(const HttpResponse& response) {
    if (response.status != 403) return std::nullopt;
    auto problem = read_problem(response.body);
    if (!problem || !problem->code) return std::nullopt;
    if (*problem->code == "REGISTER_REVOKED") return "revoked";
    if (*problem->code == "REGISTER_RETIRED") return "retired";
    return std::nullopt;
}

namespace {

constexpr std::string_view kOffsetKey = "server_time_offset_ms";

// An offset that is absent or unreadable counts as none.
std::optional<int64_t> stored_offset(LocalStore& store) {
    auto offset = get_state<int64_t>(store, kOffsetKey);
    return offset ? *offset : std::nullopt;
}

}  // namespace

Result<HttpResponse> signed_request(SyncContext& context, Exchange exchange, std::string_view method,
                                    const std::string& path, std::string_view body, bool compress) {
    LocalStore& store = context.store;
    for (int attempt = 1;; ++attempt) {
        auto identity = require_identity(store);
        if (!identity) return fail(identity.error());
        const std::string timestamp = request_timestamp(store.clock().now_ms(), stored_offset(store));
        const Signer signer{context.key, identity->register_id, identity->tenant_id, context.app_version};
        auto request = build_signed_request(signer, exchange, method, path, body, compress, timestamp);
        if (!request) return fail(request.error());

        auto response = context.transport.send(identity->api_base_url, *request);
        if (!response) return fail(CoreError::network(std::move(response.error())));

        if (attempt == 1) {
            if (auto offset = clock_skew_offset(*response, store.clock().now_ms())) {
                if (auto kept = set_state<int64_t>(store, kOffsetKey, *offset); !kept) return fail(kept.error());
                continue;
            }
        }
        if (auto status = refused_register_status(*response)) {
            const std::string now = format_timestamp(store.clock().now_ms());
            if (auto kept = set_state<std::string>(store, "register_status", *status, now); !kept)
                return fail(kept.error());
        }
        return std::move(*response);
    }
}

Status apply_server_time(LocalStore& store, const nlohmann::json& answer) {
    if (!answer.is_object()) return {};
    auto member = answer.find("server_time");
    if (member == answer.end() || !member->is_string()) return {};
    return keep_server_time(store, member->get<std::string>());
}

Status keep_server_time(LocalStore& store, std::string_view server_time) {
    auto server_ms = parse_rfc3339_ms(server_time);
    int64_t offset = 0;
    if (!server_ms || __builtin_sub_overflow(*server_ms, store.clock().now_ms(), &offset)) return {};
    return set_state<int64_t>(store, kOffsetKey, offset);
}

}  // namespace pos
