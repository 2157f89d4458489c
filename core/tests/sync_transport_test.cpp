// The curl transport against the fake back office: redirects on https only with the signature kept at home, bodies
// bounded, downloads, stalled and trickling answers ended at their deadlines, TLS checked; and the URLs it takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "core/src/sync.h"
#include "core/tests/fake_server/fake_server.h"
#include "core/tests/sync_fixture.h"

namespace pos {
namespace {

using json = nlohmann::json;
using pos::testing::FakeServer;
using pos::testing::SignedExchange;

bool has_header(const json& logged, const std::string& name) {
    return std::any_of(logged["headers"].begin(), logged["headers"].end(),
                       [&](const json& h) { return h[0] == name; });
}

TEST_F(SignedExchange, RedirectsStayOnHttpsAndKeepSignaturesAtHome) {
    const std::string echo_at_home = server.base_url() + "/v1/test/echo";

    // Up to five redirects are followed; a 307 keeps the method and the signed body.
    respond({{"path", "/v1/test/echo"}, {"status", 307}, {"location", echo_at_home}, {"count", 5}});
    EXPECT_EQ(send(signed_request_for("POST", "/v1/test/echo", R"({"a":1})")).status, 200);

    respond({{"path", "/v1/test/echo"}, {"status", 307}, {"location", echo_at_home}, {"count", 6}});
    EXPECT_FALSE(transport.send(server.base_url(), signed_request_for("POST", "/v1/test/echo", "{}")).has_value());
    server.control({{"op", "clear"}});

    respond({{"path", "/v1/test/echo"}, {"status", 302},
             {"location", "http://127.0.0.1:" + std::to_string(server.port()) + "/v1/test/echo"}});
    const auto to_http = transport.send(server.base_url(), signed_request_for("GET", "/v1/test/echo"));
    EXPECT_FALSE(to_http.has_value());
    EXPECT_EQ(server.requests().size(), 1u);

    // Another origin (same machine, other host name) receives the request without the x- headers.
    server.control({{"op", "clear"}});
    respond({{"path", "/v1/test/echo"}, {"status", 302},
             {"location", "https://localhost:" + std::to_string(server.port()) + "/v1/test/echo"}});
    const auto away = send(signed_request_for("GET", "/v1/test/echo"));
    EXPECT_EQ(away.status, 401);
    const auto logged = server.requests();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_TRUE(has_header(logged[0], "x-signature"));
    for (const char* name : {"x-register-id", "x-tenant-id", "x-timestamp", "x-signature", "x-app-version"})
        EXPECT_FALSE(has_header(logged[1], name)) << name;
}

TEST_F(SignedExchange, BodyIsReadUpTo32MiB) {
    respond({{"path", "/v1/test/echo"}, {"status", 200}, {"body_size", CurlTransport::kMaxBodyBytes + 1000}});
    const auto response = send(signed_request_for("GET", "/v1/test/echo"));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body.size(), CurlTransport::kMaxBodyBytes);
}

TEST_F(SignedExchange, ADownloadIsRefusedPastItsLimitAndKeepsOnlyA200Body) {
    const std::string url = server.base_url() + "/v1/test/download";
    std::string got;
    const CurlTransport::BodyWriter keep = [&](std::string_view piece) {
        got.append(piece);
        return true;
    };
    struct Case { const char* why; json rule; size_t limit; std::optional<uint16_t> status; size_t kept; };
    const Case cases[] = {
        {"exactly the limit", {{"status", 200}, {"body_size", 300000}}, 300000, 200, 300000},
        {"one byte over", {{"status", 200}, {"body_size", 300001}}, 300000, std::nullopt, 0},
        {"an error answer's body", {{"status", 404}, {"body_size", 10}}, 300000, 404, 0},
        {"through a redirect", {{"status", 302}, {"location", url}}, 300000, 404, 0},
    };
    for (const auto& c : cases) {
        got.clear();
        json rule = c.rule;
        rule["path"] = "/v1/test/download";
        respond(rule);
        auto status = transport.download(url, c.limit, keep);
        ASSERT_EQ(status.has_value(), c.status.has_value()) << c.why;
        if (status) {
            EXPECT_EQ(*status, *c.status) << c.why;
            EXPECT_EQ(got.size(), c.kept) << c.why;
        } else {
            // What was written before the refusal is the caller's to throw away.
            EXPECT_NE(status.error().find("plus de 300000 octets"), std::string::npos) << status.error();
        }
    }
    // A writer that gives up stops the transfer.
    respond({{"path", "/v1/test/download"}, {"status", 200}, {"body_size", 300000}});
    EXPECT_FALSE(transport.download(url, 1 << 20, [](std::string_view) { return false; }).has_value());
    // Only https.
    EXPECT_FALSE(transport.download("http://127.0.0.1:" + std::to_string(server.port()) + "/x", 10, keep));
}

TEST(QueryValueTest, PercentEncodesAllButTheUnreservedSet) {
    const std::pair<const char*, const char*> cases[] = {
        {"0.1.2", "0.1.2"}, {"A-z_9~", "A-z_9~"}, {"1.0+beta", "1.0%2Bbeta"},
        {"a b/c?d&e=f#", "a%20b%2Fc%3Fd%26e%3Df%23"}, {"é", "%C3%A9"}, {"", ""},
    };
    for (const auto& [value, encoded] : cases) EXPECT_EQ(percent_encode(value), encoded) << value;
}

TEST(HttpsUrlTest, OnlyHttpsUrlsPass) {
    EXPECT_EQ(https_url_problem("https://127.0.0.1:8443/v1/devices/updates?target=x"), std::nullopt);
    for (const char* bad : {"http://127.0.0.1/x", "ftp://h/x", "not a url", "", "https//missing-colon"})
        EXPECT_NE(https_url_problem(bad), std::nullopt) << bad;
}

TEST_F(SignedExchange, DelayedAnswerArrivesStalledOneFails) {
    respond({{"path", "/v1/test/echo"}, {"delay_ms", 500}});
    EXPECT_EQ(send(signed_request_for("GET", "/v1/test/echo")).status, 200);

    CurlTransport impatient({.extra_ca_file = server.ca_file(), .stall_timeout_s = 1});
    respond({{"path", "/v1/test/echo"}, {"delay_ms", 3000}});
    EXPECT_FALSE(impatient.send(server.base_url(), signed_request_for("GET", "/v1/test/echo")).has_value());
}

// A byte every 100 ms passes the stall check however long the answer goes on: only the deadline of the exchange's
// own kind ends it, and a download has a deadline of its own.
TEST_F(SignedExchange, ATricklingAnswerEndsAtTheDeadlineOfItsKind) {
    using std::chrono::seconds;
    const auto trickle = [&](const char* path, size_t bytes) {
        respond({{"path", path}, {"status", 200}, {"body_size", bytes}, {"trickle_ms", 100}});
    };
    const auto timed = [&](ExchangeDeadlines deadlines) {
        return std::make_unique<CurlTransport>(
            TransportSettings{.extra_ca_file = server.ca_file(), .stall_timeout_s = 1, .deadlines = deadlines});
    };
    const ExchangeDeadlines roomy{seconds(10), seconds(10), seconds(10), seconds(10), seconds(10), seconds(10)};
    const auto short_for = [&](seconds ExchangeDeadlines::*member) {
        ExchangeDeadlines deadlines = roomy;
        deadlines.*member = seconds(1);
        return deadlines;
    };
    const std::pair<Exchange, seconds ExchangeDeadlines::*> kinds[] = {
        {Exchange::Enrolment, &ExchangeDeadlines::enrolment},   {Exchange::PushBatch, &ExchangeDeadlines::push_batch},
        {Exchange::PullPage, &ExchangeDeadlines::pull_page},    {Exchange::Heartbeat, &ExchangeDeadlines::heartbeat},
        {Exchange::UpdateCheck, &ExchangeDeadlines::update_check},
    };
    for (const auto& [kind, member] : kinds) {
        trickle("/v1/test/echo", 60);
        HttpRequest request = signed_request_for("GET", "/v1/test/echo");
        request.exchange = kind;
        const auto started = std::chrono::steady_clock::now();
        const auto answer = timed(short_for(member))->send(server.base_url(), request);
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(answer.has_value()) << static_cast<int>(kind);
        EXPECT_NE(answer.error().find("délai de l'échange dépassé (1 s)"), std::string::npos) << answer.error();
        EXPECT_GE(took, std::chrono::milliseconds(900));
        EXPECT_LT(took, seconds(4));
    }

    // Within its deadline a trickled answer arrives whole, whatever the other kinds allow.
    trickle("/v1/test/echo", 20);
    HttpRequest pull = signed_request_for("GET", "/v1/test/echo");
    pull.exchange = Exchange::PullPage;
    const auto whole = timed(short_for(&ExchangeDeadlines::heartbeat))->send(server.base_url(), pull);
    ASSERT_TRUE(whole.has_value()) << whole.error();
    EXPECT_EQ(whole->body, std::string(20, 'x'));

    const std::string url = server.base_url() + "/v1/test/download";
    std::string got;
    const CurlTransport::BodyWriter keep = [&](std::string_view piece) {
        got.append(piece);
        return true;
    };
    ExchangeDeadlines hurried{seconds(1), seconds(1), seconds(1), seconds(1), seconds(1), seconds(10)};
    trickle("/v1/test/download", 20);
    EXPECT_EQ(timed(hurried)->download(url, 1000, keep), 200);
    EXPECT_EQ(got, std::string(20, 'x'));
    hurried.package_download = seconds(1);
    trickle("/v1/test/download", 20);
    const auto cut = timed(hurried)->download(url, 1000, keep);
    ASSERT_FALSE(cut.has_value());
    EXPECT_NE(cut.error().find("délai de l'échange dépassé (1 s)"), std::string::npos) << cut.error();
}

TEST(TransportTls, RefusesUntrustedOrMisnamedCertificates) {
    const HttpRequest probe{.path = "/v1/test/echo", .headers = {}, .body = std::nullopt, .method = "GET"};
    for (const char* mode : {"wrong-host", "untrusted-ca"}) {
        FakeServer server({.tls = mode});
        ASSERT_TRUE(server.running());
        CurlTransport transport({.extra_ca_file = server.ca_file()});
        auto response = transport.send(server.base_url(), probe);
        EXPECT_FALSE(response.has_value()) << mode;
        EXPECT_TRUE(server.requests().empty()) << mode;
    }
    FakeServer server;
    ASSERT_TRUE(server.running());
    EXPECT_FALSE(CurlTransport({.extra_ca_file = ""}).send(server.base_url(), probe).has_value());
    EXPECT_FALSE(CurlTransport({.extra_ca_file = server.ca_file() + ".missing"}).send(server.base_url(), probe).has_value());
    EXPECT_EQ(CurlTransport({.extra_ca_file = server.ca_file()}).send(server.base_url(), probe)->status, 401);
}

TEST(TransportTls, PlainHttpBaseUrlIsRefused) {
    CurlTransport transport({.extra_ca_file = ""});
    const HttpRequest probe{.path = "/", .headers = {}, .body = std::nullopt, .method = "GET"};
    EXPECT_FALSE(transport.send("http://127.0.0.1:9", probe).has_value());
}

}  // namespace
}  // namespace pos
