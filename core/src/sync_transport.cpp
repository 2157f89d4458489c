// The one HTTP transport: libcurl over TLS with its deadlines, redirects followed by hand on https only, and the
// URLs it takes.
#include "core/src/sync.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

namespace pos {

// Carries requests to the server over HTTPS with libcurl. send and download both go through
// exchange, which calls perform once per hop and checks each redirect itself. A BodySink, fresh
// for each hop, decides where the received bytes go, and one Deadline spans all hops, its length
// taken from the kind of exchange. The constructor does not throw on a failed setup: it keeps the
// reason, and each later exchange returns it.
std::chrono::seconds ExchangeDeadlines::of(Exchange exchange) const {
    switch (exchange) {
        case Exchange::Enrolment: return enrolment;
        case Exchange::PushBatch: return push_batch;
        case Exchange::PullPage: return pull_page;
        case Exchange::Heartbeat: return heartbeat;
        case Exchange::UpdateCheck: return update_check;
    }
    return heartbeat;
}

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// curl's global setup must be done before the first handle is made; call_once makes transports
// built at the same time on several threads wait for it.
void curl_global_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Absent when the file cannot be opened or a read fails. An empty file gives an empty text, not an
// absent one.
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

// Other 3xx statuses, such as 304, are handed back to the caller as ordinary answers.
bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void drop_headers(Headers& headers, auto&& unwanted) {
    std::erase_if(headers, [&](const auto& h) { return unwanted(h.first); });
}

// Needs at least one character after the dash: "X-Id" matches, "x-" alone does not.
bool starts_with_x_dash(const std::string& name) {
    return name.size() > 2 && (name[0] == 'x' || name[0] == 'X') && name[1] == '-';
}

bool is_body_header(const std::string& name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return lower == "content-type" || lower == "content-encoding";
}

// Where an answer's body goes: kept in memory (cut at the limit), or handed to a writer (over the limit is an
// error), in which case only the body of a 200 answer is passed on.
struct BodySink {
    // Filled in by perform, as fresh sinks are made without a handle; collect_body needs it to
    // read the status.
    CURL* curl = nullptr;
    size_t limit = CurlTransport::kMaxBodyBytes;
    // Not owned: the writer must outlive the exchange.
    const CurlTransport::BodyWriter* writer = nullptr;
    std::string body;
    size_t received = 0;
    bool truncated = false;
    bool too_large = false;
    bool writer_stopped = false;
};

// Returning fewer bytes than it was given makes curl stop with a write error. The flag set just
// before tells perform whether that was a cut, an excess or a refusal by the writer.
size_t collect_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const size_t n = size * count;
    // Cannot wrap around, because received never goes past limit.
    const size_t room = sink->limit - sink->received;
    if (sink->writer) {
        // With a limit of 100 and 90 received, a chunk of 20 is refused whole here, though the
        // writer already has the first 90. Without a writer, 10 of the 20 would be kept and the
        // body marked as cut.
        if (n > room) {
            sink->too_large = true;
            return 0;
        }
        sink->received += n;
        long status = 0;
        curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
        // The body of a redirect or an error page counts towards the limit but never reaches the
        // writer.
        if (status == 200 && !(*sink->writer)(std::string_view(data, n))) {
            sink->writer_stopped = true;
            return 0;
        }
        return n;
    }
    if (n > room) {
        // Keep the first 32 MiB and stop reading: the rest is never fetched.
        sink->body.append(data, room);
        sink->received += room;
        sink->truncated = true;
        return 0;
    }
    sink->body.append(data, n);
    sink->received += n;
    return n;
}

// curl calls this during the transfer, and a non-zero answer aborts it. The flag is atomic so that
// another thread can set it.
int check_cancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancel = static_cast<const std::atomic<bool>*>(user);
    return cancel->load() ? 1 : 0;
}

// What one request brought back; redirect_url stays empty when the answer names no target.
struct Hop {
    long status = 0;
    std::string body;
    std::string redirect_url;
};

// Measured on the steady clock, so setting the system clock neither shortens nor extends an
// exchange.
struct Deadline {
    std::chrono::steady_clock::time_point at;
    std::chrono::seconds limit;

    // Fractions are cut off: 0.4 ms left gives 0, which perform treats as passed.
    long left_ms() const {
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(at - std::chrono::steady_clock::now()).count());
    }
    std::string passed() const { return fmt::format("délai de l'échange dépassé ({} s)", limit.count()); }
};

}  // namespace

// Holds one curl handle that every request reuses, and curl does not allow a handle to be used by
// two threads at once. Exchanges on one transport must therefore run one after the other.
struct CurlTransport::Impl {
    TransportSettings settings;
    CURL* curl = nullptr;
    std::string ca_bundle;    // system roots followed by the extra CA; empty when no extra CA is set
    std::string setup_error;  // why the transport cannot send at all

    std::expected<Hop, std::string> perform(const std::string& url, const std::string& method,
                                            const Headers& headers, const std::optional<std::string>& body,
                                            BodySink& sink, Deadline deadline);
    // Follows redirects by hand within the one deadline; `fresh_sink` gives each hop its own sink.
    std::expected<Hop, std::string> exchange(std::string url, std::string method, Headers headers,
                                             std::optional<std::string> body, std::chrono::seconds limit,
                                             const std::function<BodySink()>& fresh_sink);
};

CurlTransport::CurlTransport(TransportSettings settings) : impl_(std::make_unique<Impl>()) {
    curl_global_once();
    impl_->settings = std::move(settings);
    impl_->curl = curl_easy_init();
    if (!impl_->curl) {
        impl_->setup_error = "client HTTP indisponible";
        return;
    }
    // Without an extra CA the blob stays empty and perform leaves curl's own default roots in
    // place.
    if (impl_->settings.extra_ca_file.empty()) return;
    auto extra = read_whole_file(impl_->settings.extra_ca_file);
    if (!extra) {
        impl_->setup_error = fmt::format("certificat CA illisible : {}", impl_->settings.extra_ca_file);
        return;
    }
    // CURLOPT_CAINFO takes one file, so the system bundle and the extra CA travel together as one blob.
    char* system_bundle = nullptr;
    // The path belongs to curl and is not freed here; it may be null when curl has no default
    // bundle file.
    curl_easy_getinfo(impl_->curl, CURLINFO_CAINFO, &system_bundle);
    if (system_bundle) {
        if (auto roots = read_whole_file(system_bundle)) impl_->ca_bundle = std::move(*roots);
    }
    // Keeps the last line of the first bundle and the first line of the extra certificate apart if
    // the bundle has no final newline.
    impl_->ca_bundle += "\n";
    impl_->ca_bundle += *extra;
}

CurlTransport::~CurlTransport() {
    if (impl_ && impl_->curl) curl_easy_cleanup(impl_->curl);
}

std::expected<Hop, std::string> CurlTransport::Impl::perform(const std::string& url, const std::string& method,
                                                              const Headers& headers,
                                                              const std::optional<std::string>& body,
                                                              BodySink& sink, Deadline deadline) {
    // curl takes a time-out of 0 for none at all.
    const long left_ms = deadline.left_ms();
    if (left_ms <= 0) return std::unexpected(deadline.passed());
    // Clears the options of the previous request but keeps open connections for reuse. Every
    // option must therefore be set again below, on each hop.
    curl_easy_reset(curl);
    char error_text[CURL_ERROR_SIZE] = {};
    sink.curl = curl;

    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(nullptr, curl_slist_free_all);
    auto add_header = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (next) {
            // curl_slist_append normally returns the same head, so resetting without releasing
            // first would free the list just extended. If the append fails, the old list is still
            // owned and gets freed.
            list.release();
            list.reset(next);
        }
        return next != nullptr;
    };
    for (const auto& [name, value] : headers) {
        // "name;" is curl's form for a header sent with an empty value.
        if (!add_header(value.empty() ? name + ";" : name + ": " + value)) return std::unexpected("mémoire épuisée");
    }
    // An empty Expect removes the "Expect: 100-continue" that curl may add to a larger body, and
    // with it the wait for the server's go-ahead.
    if (!add_header("Expect:")) return std::unexpected("mémoire épuisée");

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // curl must not follow redirects itself, or exchange could not check the target and drop
    // headers before the next request.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 makes curl require that the certificate matches the host name.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_bundle.empty()) {
        // NOCOPY lets curl read ca_bundle in place, so it must not change while the transfer runs.
        curl_blob blob{ca_bundle.data(), ca_bundle.size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, settings.connect_timeout_s);
    // Together with the next option: less than 1 byte per second for stall_timeout_s seconds
    // aborts the transfer.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, settings.stall_timeout_s);
    // A server that trickles its answer passes the stall check; this bounds the exchange however the bytes come.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, left_ms);
    // Keeps curl from using signals for time-outs, which would not suit a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (settings.cancel) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, check_cancel);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, settings.cancel);
        // curl calls the progress function only once this is switched off.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    if (method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        // Replaces only the method word; the POST option below still makes curl send the body.
        if (method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // The explicit size lets the body contain zero bytes, where curl would otherwise stop at
        // the first one. curl does not copy the data, so body must live until the transfer ends.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body ? body->data() : "");
    }

    const CURLcode rc = curl_easy_perform(curl);
    // The sink's flags come before curl's code, which would only say that a write failed.
    if (sink.too_large) return std::unexpected(fmt::format("réponse de plus de {} octets", sink.limit));
    if (sink.writer_stopped) return std::unexpected("écriture de la réponse interrompue");
    // A body cut at the limit ends in a write error too, but counts as an answer: the hop carries
    // its first part.
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.truncated)) {
        std::string text = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(rc));
        if (rc == CURLE_OPERATION_TIMEDOUT && deadline.left_ms() <= 0) text = deadline.passed() + " : " + text;
        return std::unexpected(std::move(text));
    }

    Hop hop;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &hop.status);
    char* location = nullptr;
    // curl gives the target as an absolute URL in memory of its own, hence the copy.
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) hop.redirect_url = location;
    hop.body = std::move(sink.body);
    return hop;
}

std::expected<Hop, std::string> CurlTransport::Impl::exchange(std::string url, std::string method, Headers headers,
                                                               std::optional<std::string> body,
                                                               std::chrono::seconds limit,
                                                               const std::function<BodySink()>& fresh_sink) {
    if (!setup_error.empty()) return std::unexpected(setup_error);
    const Deadline deadline{std::chrono::steady_clock::now() + limit, limit};
    // Fixed at the first URL. Headers dropped on leaving this origin are not put back if a later
    // redirect returns to it.
    const auto base_origin = origin_of(url);
    for (int redirects = 0;; ++redirects) {
        BodySink sink = fresh_sink();
        auto hop = perform(url, method, headers, body, sink, deadline);
        if (!hop) return std::unexpected(std::move(hop.error()));
        if (!is_redirect(hop->status) || hop->redirect_url.empty()) return hop;
        // Checked after the answer, so up to kMaxRedirects redirects are followed and the next one
        // fails.
        if (redirects == kMaxRedirects) return std::unexpected("trop de redirections");

        const auto target = origin_of(hop->redirect_url);
        if (!target || !target->starts_with("https://"))
            return std::unexpected(fmt::format("redirection refusée : {}", hop->redirect_url));
        // The signature headers belong to the base URL's origin and go nowhere else.
        if (target != base_origin) drop_headers(headers, starts_with_x_dash);
        // A 303 turns into a GET, and so does a 301 or 302 after a POST. A 307 or 308 repeats the
        // method and body, as does a 301 after a PUT.
        if (hop->status == 303 || ((hop->status == 301 || hop->status == 302) && method == "POST")) {
            method = "GET";
            body.reset();
            drop_headers(headers, is_body_header);
        }
        url = std::move(hop->redirect_url);
    }
}

// An error means that no usable answer came. A 404 or 500 is a normal result here, so callers must
// look at the status, and the body may have been cut at the limit.
std::expected<HttpResponse, std::string> CurlTransport::send(const std::string& base_url, const HttpRequest& request) {
    auto hop = impl_->exchange(base_url + request.path, request.method, request.headers, request.body,
                               impl_->settings.deadlines.of(request.exchange), [] { return BodySink{}; });
    if (!hop) return std::unexpected(std::move(hop.error()));
    return HttpResponse{static_cast<uint16_t>(hop->status), std::move(hop->body)};
}

// A status other than 200 means nothing was written. An error can come after some chunks have
// already gone to the writer.
std::expected<uint16_t, std::string> CurlTransport::download(const std::string& url, size_t max_bytes,
                                                             const BodyWriter& write) {
    auto hop = impl_->exchange(url, "GET", {}, std::nullopt, impl_->settings.deadlines.package_download,
                               [&] { return BodySink{.limit = max_bytes, .writer = &write}; });
    if (!hop) return std::unexpected(std::move(hop.error()));
    return static_cast<uint16_t>(hop->status);
}

// Answers the problem as text, or nothing when the URL is acceptable. A URL without a scheme, such
// as "example.com/a", already fails to parse and is reported as unreadable.
std::optional<std::string> https_url_problem(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u) return "mémoire épuisée";
    if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return fmt::format("adresse illisible : {}", url);
    char* scheme = nullptr;
    if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return fmt::format("adresse illisible : {}", url);
    const bool https = std::string_view(scheme) == "https";
    curl_free(scheme);
    if (!https) return fmt::format("adresse non https : {}", url);
    return std::nullopt;
}

// Works byte by byte: a space becomes "%20" and "é" becomes "%C3%A9". The unsigned type keeps
// bytes above 7F at two digits.
std::string percent_encode(std::string_view value) {
    std::string out;
    for (unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

}  // namespace pos
