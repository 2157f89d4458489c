#pragma once
// The link to the back-office server: the HTTP transport, the signed exchange with the device key (gzip bodies,
// the server's error answers), the machine fingerprint the server recognises the till by, and the steps of a sync
// cycle.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_config.h"
#include "core/src/error.h"
#include "core/src/journal.h"
#include "core/src/store.h"

namespace pos {

// ---- HTTP transport

// What an exchange with the server is for; each kind has its own time limit.
enum class Exchange { Enrolment, PushBatch, PullPage, Heartbeat, UpdateCheck };

// Bodies are raw bytes held in a std::string.
struct HttpRequest {
    std::string path;  // path and query, appended to the base URL as they stand
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::string method;
    Exchange exchange = Exchange::Heartbeat;
};

struct HttpResponse {
    uint16_t status = 0;
    std::string body;
};

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // Any HTTP status is a response; only a failure to connect, send or read gives the error text.
    virtual std::expected<HttpResponse, std::string> send(const std::string& base_url,
                                                          const HttpRequest& request) = 0;
};

// How long one exchange may last from its first connection to the last byte of its answer, redirects included,
// however steadily the bytes come. A package download may take longer than any exchange.
struct ExchangeDeadlines {
    std::chrono::seconds enrolment{60};
    std::chrono::seconds push_batch{120};
    std::chrono::seconds pull_page{300};
    std::chrono::seconds heartbeat{60};
    std::chrono::seconds update_check{60};
    std::chrono::seconds package_download{1800};

    std::chrono::seconds of(Exchange exchange) const;
};

struct TransportSettings {
    // Extra CA certificate file trusted beside the system's roots; empty for none.
    std::string extra_ca_file = build_config::extra_ca_file;
    long connect_timeout_s = 30;
    // An answer that delivers nothing for this long is abandoned.
    long stall_timeout_s = 60;
    ExchangeDeadlines deadlines = {};
    // When set and true, a transfer under way is abandoned (the owner is shutting down).
    const std::atomic<bool>* cancel = nullptr;
};

// The one transport: libcurl over TLS, verified against the system's roots (plus the extra CA), redirects
// followed by hand so that only https is ever used and the x- headers stay with the base URL's origin.
class CurlTransport final : public HttpTransport {
public:
    explicit CurlTransport(TransportSettings settings = {});
    ~CurlTransport() override;
    CurlTransport(const CurlTransport&) = delete;
    CurlTransport& operator=(const CurlTransport&) = delete;

    std::expected<HttpResponse, std::string> send(const std::string& base_url, const HttpRequest& request) override;

    // Receives a body piece by piece; answering false stops the transfer.
    using BodyWriter = std::function<bool(std::string_view piece)>;
    // A GET of `url` without headers of ours, within the package download's deadline; only the body of a 200
    // answer reaches `write`, and a body longer than `max_bytes` is an error, never a cut. Answers the final status.
    std::expected<uint16_t, std::string> download(const std::string& url, size_t max_bytes, const BodyWriter& write);

    static constexpr int kMaxRedirects = 5;
    static constexpr size_t kMaxBodyBytes = 32u * 1024 * 1024;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Where the till finds the server: the build settings, unless a caller (a test) says otherwise.
struct ServerSettings {
    std::string base_url = build_config::server_base_url;
    TransportSettings transport = {};
    // The publisher's key that program update packages are signed with: base64 of minisign's key file.
    std::string update_pubkey = build_config::update_pubkey;
};

// Why the text is not an https URL the transport can use; absent when it is one.
std::optional<std::string> https_url_problem(const std::string& url);

// A value for a query string: every byte outside RFC 3986's unreserved set as %XX.
std::string percent_encode(std::string_view value);

// ---- The signed exchange

// The error answer's body. Both members optional.
struct Problem {
    std::optional<std::string> code;
    std::optional<std::string> server_time;
};

// Fails on a body that is not a JSON object, a duplicated member, or a member of the wrong type.
Result<Problem> read_problem(std::string_view body);

// "SERVER_ERROR" with the status and the problem's code (empty when unreadable or absent).
CoreError server_error_from_response(const HttpResponse& response);

// Ed25519 signature over "METHOD\npath\nsha256-hex(body)\ntimestamp", in base64 (88 characters).
Result<std::string> sign_request(const SigningKey& key, std::string_view method, std::string_view path,
                                 std::string_view body, std::string_view timestamp);

// One gzip member: fixed header (mtime 0, OS 255), deflate at level 6, CRC-32 and length.
Result<std::string> gzip_compress(std::string_view bytes);

// The signing clock: the store clock plus the server offset, as a signed decimal text. An offset whose sum would
// overflow counts as none.
std::string request_timestamp(int64_t now_ms, std::optional<int64_t> server_offset_ms);

// Who signs: the identity's register and tenant with the device key.
struct Signer {
    const SigningKey& key;
    std::string register_id;
    std::string tenant_id;
    std::string app_version;
};

// The request of a signed exchange: the five x- headers, accept, content-type and content-encoding, and the
// body (none for GET, gzip-compressed with the flag). Compression failure is "LOCAL_IO_ERROR".
Result<HttpRequest> build_signed_request(const Signer& signer, Exchange exchange, std::string_view method,
                                         std::string path, std::string_view body, bool compress,
                                         std::string_view timestamp);

// A 401 that asks for a retry with the server's clock: the new offset, when the refusal is "REGISTER_CLOCK_SKEW"
// with a readable server time.
std::optional<int64_t> clock_skew_offset(const HttpResponse& response, int64_t now_ms);

// A 403 refusal of a revoked or retired register: the register status to store ("revoked", "retired").
std::optional<std::string> refused_register_status(const HttpResponse& response);

// What a signed exchange borrows from its caller.
struct SyncContext {
    LocalStore& store;  // the live database, with its clock
    const SigningKey& key;
    HttpTransport& transport;
    std::string app_version;
};

// One signed exchange with the identity's server: a second attempt with the server's clock after a
// "REGISTER_CLOCK_SKEW" refusal, the register status kept after a revoked or retired refusal. Any status is a
// response; the caller judges it. An exchange that outlasts its kind's deadline is "NETWORK_UNAVAILABLE".
Result<HttpResponse> signed_request(SyncContext& context, Exchange exchange, std::string_view method,
                                    const std::string& path, std::string_view body, bool compress);

// Keeps the server clock offset when a successful answer carries a readable `server_time`.
Status apply_server_time(LocalStore& store, const nlohmann::json& answer);
// The same for one server time text; an unreadable one is passed over.
Status keep_server_time(LocalStore& store, std::string_view server_time);

// ---- Machine fingerprint

// Five optional digests that let the server recognise the machine; `mac` is always absent.
struct MachineFingerprint {
    std::optional<std::string> machine_uid;
    std::optional<std::string> board;
    std::optional<std::string> disk;
    std::optional<std::string> cpu;
    std::optional<std::string> mac;
};

MachineFingerprint machine_fingerprint();
// SHA-256 of "label|name|trimmed value" in hexadecimal; absent for an absent or blank value.
std::optional<std::string> hash_fingerprint_part(std::string_view name, std::optional<std::string_view> value);
// The five members, an absent part as null.
nlohmann::json serialize_fingerprint(const MachineFingerprint& fingerprint);

// ---- The steps of a sync cycle: push, pull and heartbeat

inline constexpr int PUSH_MAX_BATCHES = 1000;
inline constexpr int PULL_MAX_PAGES = 1000;
inline constexpr int64_t SNAPSHOT_INTERVAL_MS = 900'000;

// {"register_id":…,"app_version":…,"events":[…]} with each envelope inserted as stored.
Result<std::string> push_body(std::string_view register_id, std::string_view app_version,
                              const std::vector<std::string>& envelopes);

// The position the server reports holding: `expected_seq` − 1 when that is a usable integer, else `acked_seq`,
// which must be an integer ("INVALID_REQUEST" "acked_seq").
Result<int64_t> reported_acked_seq(const nlohmann::json& answer);

// The answer's `register_status` text; "active" when it carries none.
std::string answer_register_status(const nlohmann::json& answer);

// Sends the unacknowledged envelopes in batches, oldest first, storing after each batch how far the server has
// taken them. Ends when nothing is pending, when the server makes no progress, or after the last batch allowed.
Status push_outbox(SyncContext& context, const OutboxBatchLimits& limits = {});

// "/v1/sync/pull?since={cursor}&snapshots={0|1}", the cursor percent-encoded.
std::string pull_path(std::string_view cursor, bool snapshots);

// Whether this pull asks for snapshots: none loaded since the thread started, or the interval has passed.
bool snapshots_due(std::optional<int64_t> since_last_snapshot_ms);

// Pulls pages of reference changes from the stored cursor, each applied and its cursor stored on its own, and
// loads the snapshots when they come. Answers whether snapshots were asked for.
Result<bool> pull_changes(SyncContext& context, std::optional<int64_t> since_last_snapshot_ms);

// What the heartbeat reports besides what it reads from the store and the machine.
struct HeartbeatFacts {
    std::optional<std::string> current_user_id;
    std::optional<std::string> open_cash_session_id;
    nlohmann::json hardware = nlohmann::json::object();
    std::string os;
    bool training_mode = false;
};

// The compact heartbeat body, members in byte order.
Result<std::string> heartbeat_body(const HeartbeatFacts& facts, std::string_view app_version,
                                   std::string_view device_time, const MachineFingerprint& fingerprint,
                                   const std::optional<std::string>& last_sync_at, int64_t pending_ops);

// Reports the register's presence, machine and pending count; keeps the register status of the answer.
Status send_heartbeat(SyncContext& context, const HeartbeatFacts& facts);

}  // namespace pos
