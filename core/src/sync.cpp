#include "core/src/sync.h"

#include "core/src/winsys.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include <fmt/format.h>

namespace pos {

namespace {

// OpenSSL fails these calls only when memory runs out; there is nothing sensible to go on with.
void ossl_require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "OpenSSL: %s failed\n", what);
        std::abort();
    }
}

std::string to_hex(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
    return out;
}

std::span<const uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

// ---- device key ----

SigningKey::SigningKey(void* pkey) : pkey_(pkey) {
    size_t len = public_key_.size();
    ossl_require(EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(pkey_), public_key_.data(), &len) == 1 &&
                     len == public_key_.size(),
                 "EVP_PKEY_get_raw_public_key");
}

Result<SigningKey> SigningKey::from_seed(std::span<const uint8_t, 32> seed) {
    EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
    if (!pkey) return fail(CoreError::key_vault("clé Ed25519 refusée"));
    return SigningKey(pkey);
}

SigningKey::SigningKey(SigningKey&& other) noexcept
    : pkey_(std::exchange(other.pkey_, nullptr)), public_key_(other.public_key_) {}

SigningKey& SigningKey::operator=(SigningKey&& other) noexcept {
    if (this != &other) {
        EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey_));
        pkey_ = std::exchange(other.pkey_, nullptr);
        public_key_ = other.public_key_;
    }
    return *this;
}

SigningKey::~SigningKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey_)); }

std::string SigningKey::public_key_b64() const { return base64_encode(public_key_); }

std::array<uint8_t, 64> SigningKey::sign(std::span<const uint8_t> message) const {
    std::array<uint8_t, 64> sig{};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    ossl_require(ctx != nullptr, "EVP_MD_CTX_new");
    size_t len = sig.size();
    ossl_require(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(pkey_)) == 1 &&
                     EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) == 1 &&
                     len == sig.size(),
                 "EVP_DigestSign");
    return sig;
}

Result<std::array<uint8_t, 32>> SigningKey::seed_bytes() const {
    std::array<uint8_t, 32> seed{};
    size_t len = seed.size();
    if (EVP_PKEY_get_raw_private_key(static_cast<EVP_PKEY*>(pkey_), seed.data(), &len) != 1 || len != seed.size()) {
        OPENSSL_cleanse(seed.data(), seed.size());
        return fail(CoreError::key_vault("clé Ed25519 illisible"));
    }
    return seed;
}

// ---- small encodings ----

std::string sha256_hex(std::string_view bytes) {
    std::array<uint8_t, 32> digest{};
    unsigned int len = 0;
    ossl_require(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr) == 1,
                 "EVP_Digest");
    return to_hex(digest);
}

std::string base64_encode(std::span<const uint8_t> bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

Result<nlohmann::json> parse_json_strict(std::string_view text) {
    std::vector<std::set<std::string>> open_objects;
    bool duplicate = false;
    auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        if (event == E::object_start) {
            open_objects.emplace_back();
        } else if (event == E::object_end) {
            if (!open_objects.empty()) open_objects.pop_back();
        } else if (event == E::key && !open_objects.empty()) {
            if (!open_objects.back().insert(parsed.get<std::string>()).second) duplicate = true;
        }
        return true;
    };
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), watch, false);
    if (value.is_discarded()) return fail(CoreError::data_invalid("JSON illisible"));
    if (duplicate) return fail(CoreError::data_invalid("membre en double"));
    return value;
}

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

std::string sign_request(const SigningKey& key, std::string_view method, std::string_view path,
                         std::string_view body, std::string_view timestamp) {
    std::string upper(method);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const std::string text = fmt::format("{}\n{}\n{}\n{}", upper, path, sha256_hex(body), timestamp);
    return base64_encode(key.sign(as_bytes(text)));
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
    return fmt::format("{}", now_ms + server_offset_ms.value_or(0));
}

// ---- RFC 3339 ----

namespace {

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

class Cursor {
public:
    explicit Cursor(std::string_view s) : s_(s) {}
    bool digits(size_t n, int& out) {
        if (pos_ + n > s_.size()) return false;
        out = 0;
        for (size_t i = 0; i < n; ++i) {
            const char c = s_[pos_ + i];
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        pos_ += n;
        return true;
    }
    bool literal(char c) {
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool one_of(std::string_view set) {
        if (pos_ < s_.size() && set.find(s_[pos_]) != std::string_view::npos) {
            ++pos_;
            return true;
        }
        return false;
    }
    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
    bool at_end() const { return pos_ == s_.size(); }

private:
    std::string_view s_;
    size_t pos_ = 0;
};

}  // namespace

std::optional<int64_t> parse_rfc3339_ms(std::string_view text) {
    Cursor c(text);
    int year, month, day, hour, minute, second;
    if (!(c.digits(4, year) && c.literal('-') && c.digits(2, month) && c.literal('-') && c.digits(2, day) &&
          c.one_of("Tt ") && c.digits(2, hour) && c.literal(':') && c.digits(2, minute) && c.literal(':') &&
          c.digits(2, second)))
        return std::nullopt;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return std::nullopt;
    const int month_days = kDays[month - 1] + (month == 2 && leap_year(year) ? 1 : 0);
    if (day < 1 || day > month_days || hour > 23 || minute > 59 || second > 59) return std::nullopt;

    int millis = 0;
    if (c.literal('.')) {
        int digit = 0, count = 0;
        while (c.digits(1, digit)) {
            if (count < 3) millis = millis * 10 + digit;
            ++count;
        }
        if (count == 0) return std::nullopt;
        for (int i = count; i < 3; ++i) millis *= 10;
    }

    int offset_minutes = 0;
    if (!c.one_of("Zz")) {
        const char sign = c.peek();
        int oh, om;
        if (!(c.one_of("+-") && c.digits(2, oh) && c.literal(':') && c.digits(2, om)) || oh > 23 || om > 59)
            return std::nullopt;
        offset_minutes = (sign == '-' ? -1 : 1) * (oh * 60 + om);
    }
    if (!c.at_end()) return std::nullopt;

    const int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset_minutes * 60;
    return seconds * 1000 + millis;
}

// ---- signed exchange pieces ----

Result<HttpRequest> build_signed_request(const Signer& signer, std::string_view method, std::string path,
                                         std::string_view body, bool compress, std::string_view timestamp) {
    const bool is_get = method == "GET";
    HttpRequest request;
    request.method = std::string(method);
    const std::string_view signed_body = is_get ? std::string_view() : body;
    std::string signature = sign_request(signer.key, method, path, signed_body, timestamp);
    request.path = std::move(path);
    request.headers = {
        {"x-register-id", signer.register_id},
        {"x-tenant-id", signer.tenant_id},
        {"x-timestamp", std::string(timestamp)},
        {"x-signature", std::move(signature)},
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
    if (!server_ms) return std::nullopt;
    return *server_ms - now_ms;
}

std::optional<std::string> refused_register_status(const HttpResponse& response) {
    if (response.status != 403) return std::nullopt;
    auto problem = read_problem(response.body);
    if (!problem || !problem->code) return std::nullopt;
    if (*problem->code == "REGISTER_REVOKED") return "revoked";
    if (*problem->code == "REGISTER_RETIRED") return "retired";
    return std::nullopt;
}

// ---- HTTP transport ----

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

void curl_global_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

// "scheme://host:port" with the default port filled in, lower case; absent for a URL that does not parse.
std::optional<std::string> origin_of(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    std::string parts[3];
    const CURLUPart which[3] = {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT};
    for (int i = 0; i < 3; ++i) {
        char* part = nullptr;
        if (curl_url_get(u.get(), which[i], &part, i == 2 ? CURLU_DEFAULT_PORT : 0) != CURLUE_OK) return std::nullopt;
        parts[i] = part;
        curl_free(part);
        std::transform(parts[i].begin(), parts[i].end(), parts[i].begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    }
    return fmt::format("{}://{}:{}", parts[0], parts[1], parts[2]);
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void drop_headers(Headers& headers, auto&& unwanted) {
    std::erase_if(headers, [&](const auto& h) { return unwanted(h.first); });
}

bool starts_with_x_dash(const std::string& name) {
    return name.size() > 2 && (name[0] == 'x' || name[0] == 'X') && name[1] == '-';
}

bool is_body_header(const std::string& name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return lower == "content-type" || lower == "content-encoding";
}

struct BodySink {
    std::string body;
    bool truncated = false;
};

size_t collect_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const size_t n = size * count;
    const size_t room = CurlTransport::kMaxBodyBytes - sink->body.size();
    if (n > room) {
        // Keep the first 32 MiB and stop reading: the rest is never fetched.
        sink->body.append(data, room);
        sink->truncated = true;
        return 0;
    }
    sink->body.append(data, n);
    return n;
}

struct Hop {
    long status = 0;
    std::string body;
    std::string redirect_url;
};

}  // namespace

struct CurlTransport::Impl {
    TransportSettings settings;
    CURL* curl = nullptr;
    std::string ca_bundle;    // system roots followed by the extra CA; empty when no extra CA is set
    std::string setup_error;  // why the transport cannot send at all

    std::expected<Hop, std::string> perform(const std::string& url, const std::string& method,
                                            const Headers& headers, const std::optional<std::string>& body);
};

CurlTransport::CurlTransport(TransportSettings settings) : impl_(std::make_unique<Impl>()) {
    curl_global_once();
    impl_->settings = std::move(settings);
    impl_->curl = curl_easy_init();
    if (!impl_->curl) {
        impl_->setup_error = "client HTTP indisponible";
        return;
    }
    if (impl_->settings.extra_ca_file.empty()) return;
    auto extra = read_whole_file(impl_->settings.extra_ca_file);
    if (!extra) {
        impl_->setup_error = fmt::format("certificat CA illisible : {}", impl_->settings.extra_ca_file);
        return;
    }
    // CURLOPT_CAINFO takes one file, so the system bundle and the extra CA travel together as one blob.
    char* system_bundle = nullptr;
    curl_easy_getinfo(impl_->curl, CURLINFO_CAINFO, &system_bundle);
    if (system_bundle) {
        if (auto roots = read_whole_file(system_bundle)) impl_->ca_bundle = std::move(*roots);
    }
    impl_->ca_bundle += "\n";
    impl_->ca_bundle += *extra;
}

CurlTransport::~CurlTransport() {
    if (impl_ && impl_->curl) curl_easy_cleanup(impl_->curl);
}

std::expected<Hop, std::string> CurlTransport::Impl::perform(const std::string& url, const std::string& method,
                                                              const Headers& headers,
                                                              const std::optional<std::string>& body) {
    curl_easy_reset(curl);
    char error_text[CURL_ERROR_SIZE] = {};
    BodySink sink;

    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(nullptr, curl_slist_free_all);
    auto add_header = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (next) {
            list.release();
            list.reset(next);
        }
        return next != nullptr;
    };
    for (const auto& [name, value] : headers) {
        // "name;" is curl's form for a header sent with an empty value.
        if (!add_header(value.empty() ? name + ";" : name + ": " + value)) return std::unexpected("mémoire épuisée");
    }
    if (!add_header("Expect:")) return std::unexpected("mémoire épuisée");

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_bundle.empty()) {
        curl_blob blob{ca_bundle.data(), ca_bundle.size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, settings.connect_timeout_s);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, settings.stall_timeout_s);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    if (method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        if (method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body ? body->data() : "");
    }

    const CURLcode rc = curl_easy_perform(curl);
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.truncated))
        return std::unexpected(error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(rc)));

    Hop hop;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &hop.status);
    char* location = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) hop.redirect_url = location;
    hop.body = std::move(sink.body);
    return hop;
}

std::expected<HttpResponse, std::string> CurlTransport::send(const std::string& base_url, const HttpRequest& request) {
    if (!impl_->setup_error.empty()) return std::unexpected(impl_->setup_error);
    const auto base_origin = origin_of(base_url + request.path);

    std::string url = base_url + request.path;
    std::string method = request.method;
    Headers headers = request.headers;
    std::optional<std::string> body = request.body;
    for (int redirects = 0;; ++redirects) {
        auto hop = impl_->perform(url, method, headers, body);
        if (!hop) return std::unexpected(std::move(hop.error()));
        if (!is_redirect(hop->status) || hop->redirect_url.empty())
            return HttpResponse{static_cast<uint16_t>(hop->status), std::move(hop->body)};
        if (redirects == kMaxRedirects) return std::unexpected("trop de redirections");

        const auto target = origin_of(hop->redirect_url);
        if (!target || !target->starts_with("https://"))
            return std::unexpected(fmt::format("redirection refusée : {}", hop->redirect_url));
        // The signature headers belong to the base URL's origin and go nowhere else.
        if (target != base_origin) drop_headers(headers, starts_with_x_dash);
        if (hop->status == 303 || ((hop->status == 301 || hop->status == 302) && method == "POST")) {
            method = "GET";
            body.reset();
            drop_headers(headers, is_body_header);
        }
        url = std::move(hop->redirect_url);
    }
}

// ---- text and machine fingerprint ----

namespace {

bool is_unicode_space(uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f ||
           cp == 0x3000;
}

}  // namespace

std::optional<std::pair<uint32_t, size_t>> decode_utf8(std::string_view s, size_t at) {
    const auto b0 = static_cast<uint8_t>(s[at]);
    size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xe ? 3 : (b0 >> 3) == 0x1e ? 4 : 0;
    if (len == 0 || at + len > s.size()) return std::nullopt;
    uint32_t cp = len == 1 ? b0 : b0 & (0x7f >> len);
    for (size_t i = 1; i < len; ++i) {
        const auto b = static_cast<uint8_t>(s[at + i]);
        if ((b & 0xc0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3f);
    }
    return std::pair{cp, len};
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    while (!text.empty()) {
        auto cp = decode_utf8(text, 0);
        if (!cp || !is_unicode_space(cp->first)) break;
        text.remove_prefix(cp->second);
    }
    while (!text.empty()) {
        size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && (static_cast<uint8_t>(text[start]) & 0xc0) == 0x80) --start;
        auto cp = decode_utf8(text, start);
        if (!cp || start + cp->second != text.size() || !is_unicode_space(cp->first)) break;
        text.remove_suffix(cp->second);
    }
    return text;
}

std::optional<std::string> hash_fingerprint_part(std::string_view name, std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    const auto trimmed = trim_unicode_whitespace(*value);
    if (trimmed.empty()) return std::nullopt;
    return sha256_hex(fmt::format("{}|{}|{}", build_config::fingerprint_label, name, trimmed));
}

MachineFingerprint machine_fingerprint() {
    const auto facts = winsys::machine_facts();
    std::optional<std::string> board, cpu, disk;
    if (facts.board_vendor || facts.board_name)
        board = fmt::format("{}|{}|{}", facts.board_vendor.value_or(""), facts.board_name.value_or(""),
                            facts.product_name.value_or(""));
    if (facts.cpu_name || facts.cpu_identifier)
        cpu = fmt::format("{}|{}", facts.cpu_name.value_or(""), facts.cpu_identifier.value_or(""));
    if (facts.system_volume_serial) disk = fmt::format("{:08x}", *facts.system_volume_serial);

    MachineFingerprint fingerprint;
    fingerprint.machine_uid = hash_fingerprint_part("machine_uid", facts.machine_id);
    fingerprint.board = hash_fingerprint_part("board", board);
    fingerprint.disk = hash_fingerprint_part("disk", disk);
    fingerprint.cpu = hash_fingerprint_part("cpu", cpu);
    return fingerprint;
}

nlohmann::json serialize_fingerprint(const MachineFingerprint& fingerprint) {
    auto part = [](const std::optional<std::string>& p) { return p ? nlohmann::json(*p) : nlohmann::json(nullptr); };
    return {{"machine_uid", part(fingerprint.machine_uid)},
            {"board", part(fingerprint.board)},
            {"disk", part(fingerprint.disk)},
            {"cpu", part(fingerprint.cpu)},
            {"mac", part(fingerprint.mac)}};
}

}  // namespace pos
