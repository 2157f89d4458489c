#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "core/src/encoding.h"
#include "core/src/sync.h"
#include "core/src/utf8.h"
#include "core/src/winsys.h"
#include "core/tests/fake_server/fake_server.h"

namespace pos {
namespace {

using json = nlohmann::json;
using pos::testing::FakeServer;

std::string sha256_hex(std::string_view bytes) { return hex_lower(sha256(bytes)); }

SigningKey fresh_key() {
    std::array<uint8_t, 32> seed{};
    EXPECT_TRUE(winsys::random_bytes(seed).has_value());
    return SigningKey::from_seed(seed).value();
}

int64_t now_ms() { return system_clock()->now_ms(); }

std::string header_names(const json& logged, const std::vector<std::string>& wanted) {
    std::string names;
    for (const auto& h : logged["headers"]) {
        const std::string name = h[0];
        if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) names += name + " ";
    }
    return names;
}

bool has_header(const json& logged, const std::string& name) {
    return std::any_of(logged["headers"].begin(), logged["headers"].end(),
                       [&](const json& h) { return h[0] == name; });
}

TEST(SignRequestTest, UpperCasesMethodAndGives88Characters) {
    auto key = fresh_key();
    const auto sig = sign_request(key, "post", "/v1/sync/push", "{}", "1700000000000").value();
    EXPECT_EQ(sig.size(), 88u);
    EXPECT_EQ(sig, sign_request(key, "POST", "/v1/sync/push", "{}", "1700000000000").value());
    EXPECT_NE(sig, sign_request(key, "POST", "/v1/sync/push", "{}", "1700000000001").value());
}

TEST(RequestTimestampTest, AddsOffsetAsSignedDecimal) {
    EXPECT_EQ(request_timestamp(1'700'000'000'000, std::nullopt), "1700000000000");
    EXPECT_EQ(request_timestamp(1'000, -5'000), "-4000");
    EXPECT_EQ(request_timestamp(0, 0), "0");
}

TEST(GzipTest, OneMemberWithFixedHeader) {
    const auto packed = gzip_compress("hello").value();
    const std::string header("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    EXPECT_EQ(packed.substr(0, 10), header);
    // CRC-32 of "hello" is 0x3610a686, then the length 5, both little-endian.
    EXPECT_EQ(packed.substr(packed.size() - 8), std::string("\x86\xa6\x10\x36\x05\x00\x00\x00", 8));
    const auto empty = gzip_compress("").value();
    EXPECT_EQ(empty.substr(0, 10), header);
    EXPECT_EQ(empty.substr(empty.size() - 8), std::string(8, '\0'));
}

TEST(ReadProblemTest, Forms) {
    auto p = read_problem(R"({"code":"REGISTER_CLOCK_SKEW","server_time":"2026-03-01T08:05:09Z","extra":[1]})");
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->code, "REGISTER_CLOCK_SKEW");
    EXPECT_EQ(p->server_time, "2026-03-01T08:05:09Z");
    EXPECT_FALSE(read_problem("{}")->code.has_value());
    for (const char* bad : {"", "not json", "[]", R"("code")", R"({"code":"A","code":"B"})", R"({"code":7})",
                            R"({"code":null})", R"({"server_time":1})"})
        EXPECT_FALSE(read_problem(bad).has_value()) << bad;
}

// A running server with one register enrolled through the transport itself.
class SignedExchange : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.running());
        HttpRequest enroll{.path = "/v1/devices/enroll",
                           .headers = {{"content-type", "application/json"}, {"accept", "application/json"}},
                           .body = json{{"app_version", "0.1.2"},
                                        {"code", "ABCD2345"},
                                        {"fingerprint", {{"machine_uid", "m"}, {"board", nullptr}, {"disk", nullptr},
                                                         {"cpu", nullptr}, {"mac", nullptr}}},
                                        {"name", "Caisse 1"},
                                        {"os", "Debian 12"},
                                        {"public_key", key.public_key_b64()}}
                                       .dump(),
                           .method = "POST"};
        auto answer = transport.send(server.base_url(), enroll);
        ASSERT_TRUE(answer.has_value()) << answer.error();
        ASSERT_EQ(answer->status, 201) << answer->body;
        const auto identity = json::parse(answer->body);
        register_id = identity["register_id"];
        tenant_id = identity["tenant_id"];
    }

    HttpRequest signed_request_for(std::string_view method, std::string path, std::string_view body = {},
                                   bool compress = false, std::optional<int64_t> offset = std::nullopt,
                                   const SigningKey* with = nullptr) {
        const Signer signer{with ? *with : key, register_id, tenant_id, "0.1.2"};
        return build_signed_request(signer, Exchange::Heartbeat, method, std::move(path), body, compress,
                                    request_timestamp(now_ms(), offset))
            .value();
    }

    HttpResponse send(const HttpRequest& request) {
        auto response = transport.send(server.base_url(), request);
        EXPECT_TRUE(response.has_value()) << response.error();
        return response.value_or(HttpResponse{});
    }

    void respond(json rule) {
        rule["op"] = "respond";
        ASSERT_EQ(server.control(rule)["ok"], true);
    }

    FakeServer server{{.codes = {"ABCD2345"}}};
    CurlTransport transport{{.extra_ca_file = server.ca_file()}};
    SigningKey key = fresh_key();
    std::string register_id, tenant_id;
};

TEST_F(SignedExchange, ServerAcceptsWhatTheTransportSigns) {
    struct Case { const char* method; const char* path; std::string body; bool compress; };
    const Case cases[] = {
        {"GET", "/v1/test/echo?since=0&snapshots=1", "", false},
        {"POST", "/v1/test/echo", R"({"heartbeat":true,"é":"ü"})", false},
        {"POST", "/v1/test/echo", std::string(20000, 'a') + "{\"events\":[]}", true},
    };
    for (const auto& c : cases) {
        server.control({{"op", "clear"}});
        const auto response = send(signed_request_for(c.method, c.path, c.body, c.compress));
        ASSERT_EQ(response.status, 200) << c.method << " " << response.body;
        const auto echo = json::parse(response.body);
        EXPECT_EQ(echo["body_sha256"], sha256_hex(c.body));
        EXPECT_EQ(echo["register_id"], register_id);

        const auto logged = server.requests().back();
        EXPECT_EQ(logged["target"], c.path);
        const std::string expected = std::string("x-register-id x-tenant-id x-timestamp x-signature x-app-version accept ") +
                                     (c.method == std::string("GET") ? "" : "content-type ") +
                                     (c.compress ? "content-encoding " : "");
        EXPECT_EQ(header_names(logged, {"x-register-id", "x-tenant-id", "x-timestamp", "x-signature",
                                        "x-app-version", "accept", "content-type", "content-encoding"}),
                  expected);
        if (c.compress) {
            EXPECT_NE(logged["body_b64"], "");
        }
    }
}

TEST_F(SignedExchange, ServerRefusesAlteredRequests) {
    const auto other_key = fresh_key();
    struct Case { const char* name; std::function<void(HttpRequest&)> alter; const SigningKey* key; };
    const Case cases[] = {
        {"unaltered", [](HttpRequest&) {}, nullptr},
        {"changed body", [](HttpRequest& r) { r.body = R"({"amount":1000})"; }, nullptr},
        {"changed path", [](HttpRequest& r) { r.path = "/v1/test/echo?x=1"; }, nullptr},
        {"changed timestamp",
         [](HttpRequest& r) {
             for (auto& h : r.headers)
                 if (h.first == "x-timestamp") h.second = std::to_string(std::stoll(h.second) + 1);
         },
         nullptr},
        {"other key", [](HttpRequest&) {}, &other_key},
        {"no signature", [](HttpRequest& r) { std::erase_if(r.headers, [](auto& h) { return h.first == "x-signature"; }); },
         nullptr},
    };
    for (const auto& c : cases) {
        auto request = signed_request_for("POST", "/v1/test/echo", R"({"amount":100})", false, std::nullopt, c.key);
        c.alter(request);
        const auto response = send(request);
        if (std::string(c.name) == "unaltered") {
            EXPECT_EQ(response.status, 200) << response.body;
            continue;
        }
        const auto error = server_error_from_response(response);
        EXPECT_EQ(error.code(), "SERVER_ERROR") << c.name;
        EXPECT_EQ(error.n1, 401) << c.name;
        EXPECT_EQ(error.text, "REGISTER_SIGNATURE_INVALID") << c.name;
    }
}

TEST_F(SignedExchange, ClockSkewRefusalGivesTheServerOffset) {
    ASSERT_EQ(server.control({{"op", "skew"}, {"ms", 60'000}})["ok"], true);
    EXPECT_EQ(send(signed_request_for("GET", "/v1/test/echo")).status, 200);  // inside the window

    ASSERT_EQ(server.control({{"op", "skew"}, {"ms", 600'000}})["ok"], true);
    const auto refused = send(signed_request_for("GET", "/v1/test/echo"));
    ASSERT_EQ(refused.status, 401);
    EXPECT_EQ(read_problem(refused.body)->code, "REGISTER_CLOCK_SKEW");
    const auto offset = clock_skew_offset(refused, now_ms());
    ASSERT_TRUE(offset.has_value());
    EXPECT_NEAR(static_cast<double>(*offset), 600'000.0, 5'000.0);
    EXPECT_EQ(send(signed_request_for("GET", "/v1/test/echo", {}, false, offset)).status, 200);
}

TEST_F(SignedExchange, RevokedAndRetiredRegisters) {
    struct Case { const char* status; const char* code; std::optional<std::string> stored; };
    const Case cases[] = {
        {"revoked", "REGISTER_REVOKED", "revoked"},
        {"retired", "REGISTER_RETIRED", "retired"},
        {"suspended", "REGISTER_SUSPENDED", std::nullopt},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(server.control({{"op", "register_status"}, {"status", c.status}})["ok"], true);
        const auto response = send(signed_request_for("POST", "/v1/test/echo", "{}"));
        EXPECT_EQ(response.status, 403);
        EXPECT_EQ(refused_register_status(response), c.stored) << c.status;
        const auto error = server_error_from_response(response);
        EXPECT_EQ(error.n1, 403);
        EXPECT_EQ(error.text, c.code);
    }
}

TEST_F(SignedExchange, ServerErrorsBecomeTheirCodes) {
    struct Case { json rule; uint16_t status; const char* code; };
    const Case cases[] = {
        {{{"status", 409}, {"code", "SYNC_BATCH_INVALID"}}, 409, "SYNC_BATCH_INVALID"},
        {{{"status", 426}, {"code", "UPGRADE_REQUIRED"}}, 426, "UPGRADE_REQUIRED"},
        {{{"status", 500}, {"body", ""}}, 500, ""},
        {{{"status", 502}, {"body", "<html>bad gateway</html>"}}, 502, ""},
        {{{"status", 400}, {"body", R"({"code":"A","code":"B"})"}}, 400, ""},
        {{{"status", 422}, {"json", {{"code", 7}}}}, 422, ""},
        {{{"status", 400}, {"json", {{"message", "no code"}}}}, 400, ""},
        {{{"status", 401}, {"code", "REGISTER_UNKNOWN"}}, 401, "REGISTER_UNKNOWN"},
    };
    for (const auto& c : cases) {
        json rule = c.rule;
        rule["path"] = "/v1/test/echo";
        respond(rule);
        const auto response = send(signed_request_for("POST", "/v1/test/echo", "{}"));
        const auto error = server_error_from_response(response);
        EXPECT_EQ(error.code(), "SERVER_ERROR");
        EXPECT_EQ(error.n1, c.status) << c.rule.dump();
        EXPECT_EQ(error.text, c.code) << c.rule.dump();
    }
}

TEST_F(SignedExchange, ClockSkewWithoutUsableServerTimeIsNoRetry) {
    for (json time : {json(), json("yesterday")}) {
        json rule = {{"path", "/v1/test/echo"}, {"status", 401}, {"code", "REGISTER_CLOCK_SKEW"}};
        if (!time.is_null()) rule["server_time"] = time;
        respond(rule);
        const auto response = send(signed_request_for("GET", "/v1/test/echo"));
        EXPECT_EQ(response.status, 401);
        EXPECT_FALSE(clock_skew_offset(response, now_ms()).has_value()) << time.dump();
    }
    respond({{"path", "/v1/test/echo"}, {"status", 403}, {"code", "REGISTER_CLOCK_SKEW"}, {"server_time", "now"}});
    EXPECT_FALSE(clock_skew_offset(send(signed_request_for("GET", "/v1/test/echo")), now_ms()).has_value());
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

namespace pos {
namespace {

TEST(FingerprintTest, PartsAreLabelledDigestsAndAbsentPartsNull) {
    EXPECT_EQ(hash_fingerprint_part("disk", " 0a1b2c3d\n"), sha256_hex("quillabrook-fingerprint-v1|disk|0a1b2c3d"));
    EXPECT_EQ(hash_fingerprint_part("disk", "  "), std::nullopt);
    EXPECT_EQ(hash_fingerprint_part("disk", std::nullopt), std::nullopt);

    const MachineFingerprint fp{.machine_uid = "u", .board = std::nullopt, .disk = "d", .cpu = std::nullopt,
                                .mac = std::nullopt};
    EXPECT_EQ(serialize_fingerprint(fp).dump(), R"({"board":null,"cpu":null,"disk":"d","mac":null,"machine_uid":"u"})");

    const auto here = machine_fingerprint();
    EXPECT_FALSE(here.mac.has_value());
    for (const auto* part : {&here.machine_uid, &here.board, &here.disk, &here.cpu})
        EXPECT_EQ(part->value_or(std::string(64, '-')).size(), 64u);
}

}  // namespace
}  // namespace pos
