// The signed exchange: the signature, the signing clock and the gzip body, the server's error answers, what the
// server accepts and refuses of a signed request, and one exchange with its retry and the register status it keeps.
#include <gtest/gtest.h>

#include <functional>

#include "core/src/encoding.h"
#include "core/src/sync.h"
#include "core/tests/sync_fixture.h"

namespace pos {
namespace {

using json = nlohmann::json;
using pos::testing::FakeServer;
using pos::testing::SignedExchange;
using pos::testing::fresh_key;
using pos::testing::now_ms;

std::string sha256_hex(std::string_view bytes) { return hex_lower(sha256(bytes)); }

// Gives the wanted names in the order they were sent, each followed by a space. One string
// comparison therefore catches a missing, repeated or misplaced header, while headers outside the
// list are ignored.
std::string header_names(const json& logged, const std::vector<std::string>& wanted) {
    std::string names;
    for (const auto& h : logged["headers"]) {
        const std::string name = h[0];
        if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) names += name + " ";
    }
    return names;
}

// Each logged header is a name and value pair. The first match wins, and an absent header reads as
// an empty string.
std::string header_of(const json& logged, const std::string& name) {
    for (const auto& h : logged["headers"])
        if (h[0] == name) return h[1];
    return {};
}

// A 64-byte signature takes 88 characters in padded base64. The equality also relies on signing
// being deterministic: the same input gives the same signature, and one millisecond more gives
// another.
TEST(SignRequestTest, UpperCasesMethodAndGives88Characters) {
    auto key = fresh_key();
    const auto sig = sign_request(key, "post", "/v1/sync/push", "{}", "1700000000000").value();
    EXPECT_EQ(sig.size(), 88u);
    EXPECT_EQ(sig, sign_request(key, "POST", "/v1/sync/push", "{}", "1700000000000").value());
    EXPECT_NE(sig, sign_request(key, "POST", "/v1/sync/push", "{}", "1700000000001").value());
}

// The offset is added to the local time, and a sum below zero keeps its sign: 1000 - 5000 gives
// -4000. Without an offset the local time is used as it is.
TEST(RequestTimestampTest, AddsOffsetAsSignedDecimal) {
    EXPECT_EQ(request_timestamp(1'700'000'000'000, std::nullopt), "1700000000000");
    EXPECT_EQ(request_timestamp(1'000, -5'000), "-4000");
    EXPECT_EQ(request_timestamp(0, 0), "0");
}

// The offset derives from what a server sent, so the sum may not fit in 64 bits. INT64_MAX - 5
// plus 10 would overflow, and the offset is then dropped and the local time signed alone; -10 plus
// INT64_MIN is the same case at the other end.
TEST(SignedClock, SumsOfServerIntegersAreChecked) {
    EXPECT_EQ(request_timestamp(1000, 234), "1234");
    EXPECT_EQ(request_timestamp(1000, -2000), "-1000");
    EXPECT_EQ(request_timestamp(INT64_MAX - 5, 10), std::to_string(INT64_MAX - 5));
    EXPECT_EQ(request_timestamp(-10, INT64_MIN), "-10");
    // The offset is server time minus local time. Subtracting INT64_MIN from a date in 2026
    // exceeds the range, so there is no offset at all rather than a wrapped one.
    EXPECT_EQ(clock_skew_offset({401, R"({"code":"REGISTER_CLOCK_SKEW","server_time":"2026-03-01T08:00:01Z"})"},
                                INT64_MIN),
              std::nullopt);
}

TEST(GzipTest, OneMemberWithFixedHeader) {
    const auto packed = gzip_compress("hello").value();
    // The length is explicit because the literal contains zero bytes; without it the string would
    // end after three.
    const std::string header("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    EXPECT_EQ(packed.substr(0, 10), header);
    // CRC-32 of "hello" is 0x3610a686, then the length 5, both little-endian.
    EXPECT_EQ(packed.substr(packed.size() - 8), std::string("\x86\xa6\x10\x36\x05\x00\x00\x00", 8));
    // An empty body still gives a complete member, whose checksum and length are both zero.
    const auto empty = gzip_compress("").value();
    EXPECT_EQ(empty.substr(0, 10), header);
    EXPECT_EQ(empty.substr(empty.size() - 8), std::string(8, '\0'));
}

// Unknown fields are ignored and both known ones may be missing, so an empty object is a valid
// problem with no code.
TEST(ReadProblemTest, Forms) {
    auto p = read_problem(R"({"code":"REGISTER_CLOCK_SKEW","server_time":"2026-03-01T08:05:09Z","extra":[1]})");
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->code, "REGISTER_CLOCK_SKEW");
    EXPECT_EQ(p->server_time, "2026-03-01T08:05:09Z");
    EXPECT_FALSE(read_problem("{}")->code.has_value());
    // Refused as a whole: text that is not JSON, JSON that is not an object, a repeated key, and a
    // known field that is not a string. A null code is refused although a missing one is accepted.
    for (const char* bad : {"", "not json", "[]", R"("code")", R"({"code":"A","code":"B"})", R"({"code":7})",
                            R"({"code":null})", R"({"server_time":1})"})
        EXPECT_FALSE(read_problem(bad).has_value()) << bad;
}

TEST_F(SignedExchange, ServerAcceptsWhatTheTransportSigns) {
    struct Case { const char* method; const char* path; std::string body; bool compress; };
    const Case cases[] = {
        {"GET", "/v1/test/echo?since=0&snapshots=1", "", false},
        {"POST", "/v1/test/echo", R"({"heartbeat":true,"é":"ü"})", false},
        {"POST", "/v1/test/echo", std::string(20000, 'a') + "{\"events\":[]}", true},
    };
    for (const auto& c : cases) {
        // Forgets the requests of the case before.
        server.control({{"op", "clear"}});
        const auto response = send(signed_request_for(c.method, c.path, c.body, c.compress));
        ASSERT_EQ(response.status, 200) << c.method << " " << response.body;
        const auto echo = json::parse(response.body);
        // The digest is of the body before compression, so for the third case the server must have
        // unpacked it first.
        EXPECT_EQ(echo["body_sha256"], sha256_hex(c.body));
        EXPECT_EQ(echo["register_id"], register_id);

        const auto logged = server.requests().back();
        // The query string must reach the server exactly as it was signed.
        EXPECT_EQ(logged["target"], c.path);
        // The order is part of the check. Content-type is left out for GET, and content-encoding
        // appears only with a compressed body.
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

// Each case spoils one thing after signing, except the other key, which signs in place of the
// registered one. The unaltered case shows that the same request is otherwise accepted.
TEST_F(SignedExchange, ServerRefusesAlteredRequests) {
    const auto other_key = fresh_key();
    struct Case { const char* name; std::function<void(HttpRequest&)> alter; const SigningKey* key; };
    const Case cases[] = {
        {"unaltered", [](HttpRequest&) {}, nullptr},
        {"changed body", [](HttpRequest& r) { r.body = R"({"amount":1000})"; }, nullptr},
        {"changed path", [](HttpRequest& r) { r.path = "/v1/test/echo?x=1"; }, nullptr},
        {"changed timestamp",
         [](HttpRequest& r) {
             // One millisecond stays well inside the window the server allows, so the refusal
             // comes from the signature and not from the clock.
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
        // Every server refusal shares one error code; n1 carries the HTTP status and text the code
        // the server gave.
        const auto error = server_error_from_response(response);
        EXPECT_EQ(error.code(), "SERVER_ERROR") << c.name;
        EXPECT_EQ(error.n1, 401) << c.name;
        EXPECT_EQ(error.text, "REGISTER_SIGNATURE_INVALID") << c.name;
    }
}

// One minute of skew is accepted and ten minutes are refused. The refusal carries the server's
// time, from which the offset comes out near +600000, positive because the server is ahead, and
// signing with it is accepted. The tolerance of five seconds covers the time the exchange takes.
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

// All three are refused with 403, but a suspension gives no status to store, unlike the other two.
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

// The HTTP status is kept whatever the body holds. The text is empty when the body is empty, is
// not a readable problem, or has no code, so a gateway's HTML page never ends up as a code.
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
        // This fixture's respond() adds no path, so the rule has to name the one it applies to.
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
    // The null entry stands for an answer with no server_time field; the other has one that is not
    // a timestamp.
    for (json time : {json(), json("yesterday")}) {
        json rule = {{"path", "/v1/test/echo"}, {"status", 401}, {"code", "REGISTER_CLOCK_SKEW"}};
        if (!time.is_null()) rule["server_time"] = time;
        respond(rule);
        const auto response = send(signed_request_for("GET", "/v1/test/echo"));
        EXPECT_EQ(response.status, 401);
        EXPECT_FALSE(clock_skew_offset(response, now_ms()).has_value()) << time.dump();
    }
    // The same code and time under 401 lead to a retry in NeverAThirdAttempt below, so here it is
    // the 403 alone that rules out an offset.
    respond({{"path", "/v1/test/echo"}, {"status", 403}, {"code", "REGISTER_CLOCK_SKEW"}, {"server_time", "now"}});
    EXPECT_FALSE(clock_skew_offset(send(signed_request_for("GET", "/v1/test/echo")), now_ms()).has_value());
}

// A signed exchange over a store enrolled with the fake server.
class SignedRequest : public pos::testing::ServerEnrolledStore {
protected:
    // Builds a new context for each call, so whatever one exchange leaves for the next, such as
    // the offset or the register status, has to come from the store.
    Result<HttpResponse> post(std::string_view body = R"({"n":1})") {
        SyncContext signing = context();
        return signed_request(signing, Exchange::Heartbeat, "POST", "/v1/test/echo", body, false);
    }

    // Empty until a server time has been turned into an offset and stored.
    std::optional<int64_t> offset() { return get_state<int64_t>(f.store(), "server_time_offset_ms").value(); }

    // Fills in the path that post() uses, so a test states only the answer it wants.
    void respond(json rule) {
        rule["op"] = "respond";
        rule["path"] = "/v1/test/echo";
        ASSERT_EQ(server.control(rule)["ok"], true);
    }
};

// The key and the transport are usable and only the store lacks an identity, which must give the
// enrolment error rather than a network one.
TEST_F(SignedRequest, NeedsAnIdentity) {
    pos::testing::StoreFixture unenrolled(false);
    SyncContext context{unenrolled.store(), unenrolled.key(), transport, "0.1.2"};
    auto response = signed_request(context, Exchange::PullPage, "GET", "/v1/test/echo", {}, false);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().code(), "REGISTER_NOT_ENROLLED");
}

// The first request is stamped with the local clock and refused. The offset is worked out from the
// server time in the refusal and stored, and the second request is stamped with local time plus
// that offset and accepted.
TEST_F(SignedRequest, ClockSkewIsRetriedOnceWithTheServerClock) {
    f.clock().set(pos::testing::kStartMs);  // months behind the server
    // Real time stands in for the server's clock. It is read before the exchange, so the offset
    // kept may be slightly larger, within the tolerance below.
    const int64_t real_before = system_clock()->now_ms();
    auto response = post();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 200) << response->body;

    const auto kept = offset();
    ASSERT_TRUE(kept.has_value());
    EXPECT_NEAR(static_cast<double>(*kept), static_cast<double>(real_before - pos::testing::kStartMs), 5'000.0);

    const auto logged = server.requests();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(header_of(logged[0], "x-timestamp"), std::to_string(pos::testing::kStartMs));
    EXPECT_EQ(header_of(logged[1], "x-timestamp"), std::to_string(pos::testing::kStartMs + *kept));
    // The signature covers the timestamp, so the retry has to sign again; only the body is sent
    // unchanged.
    EXPECT_NE(header_of(logged[0], "x-signature"), header_of(logged[1], "x-signature"));
    EXPECT_EQ(logged[0]["body_b64"], logged[1]["body_b64"]);
}

TEST_F(SignedRequest, NeverAThirdAttempt) {
    // The rule holds for three answers, so a third attempt would be refused too and would show in
    // the log.
    respond({{"status", 401}, {"code", "REGISTER_CLOCK_SKEW"}, {"server_time", "now"}, {"count", 3}});
    auto response = post();
    // A refusal that survives the retry is returned as a response with its status, not as an
    // error.
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 401);
    EXPECT_EQ(server.requests().size(), 2u);
}

// With no time to correct by, a second attempt would be refused in the same way, so only one
// request goes out and no offset is stored.
TEST_F(SignedRequest, SkewRefusalWithoutUsableTimeIsTheAnswer) {
    for (json time : {json(), json("not a time")}) {
        server.control({{"op", "clear"}});
        json rule = {{"status", 401}, {"code", "REGISTER_CLOCK_SKEW"}};
        if (!time.is_null()) rule["server_time"] = time;
        respond(rule);
        auto response = post();
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ(response->status, 401);
        EXPECT_EQ(server.requests().size(), 1u);
        EXPECT_FALSE(offset().has_value());
    }
}

TEST_F(SignedRequest, RevokedAndRetiredAreKept) {
    struct Case { const char* server_status; std::optional<std::string> kept; };
    // The order matters because the store is kept between cases. Suspended comes first, while
    // nothing is stored yet; revoked comes last and must replace retired.
    const Case cases[] = {{"suspended", std::nullopt}, {"retired", "retired"}, {"revoked", "revoked"}};
    for (const auto& c : cases) {
        ASSERT_EQ(server.control({{"op", "register_status"}, {"status", c.server_status}})["ok"], true);
        auto response = post();
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ(response->status, 403);
        EXPECT_EQ(get_state<std::string>(f.store(), "register_status").value(), c.kept) << c.server_status;
    }
}

TEST_F(SignedRequest, UnreadableOffsetSignsWithTheLocalClock) {
    // Stores text under a key that is read as an integer. It must count as no offset and not stop
    // the exchange.
    ASSERT_TRUE(set_state<std::string>(f.store(), "server_time_offset_ms", std::string("soon")));
    auto response = post();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 200);
    // The test clock was set to real time in SetUp and does not move by itself, so the stamp can
    // be compared exactly.
    EXPECT_EQ(header_of(server.requests().back(), "x-timestamp"), std::to_string(f.clock().now_ms()));
}

TEST_F(SignedRequest, NoAnswerIsNetworkUnavailable) {
    // Nothing is expected to listen on port 1 of the local machine. The address is read from the
    // stored identity, so changing the fixture's copy is not enough and it is attached again.
    identity.api_base_url = "https://127.0.0.1:1";
    ASSERT_TRUE(attach_identity(f.store(), identity));
    auto response = post();
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().code(), "NETWORK_UNAVAILABLE");
}

TEST_F(SignedRequest, ServerTimeOfAnAnswerSetsTheOffset) {
    // An answer that is not an object, has no server time, or has one of the wrong type or form is
    // no error: the call succeeds and sets no offset.
    for (const json& answer : {json::array(), json{{"x", 1}}, json{{"server_time", 5}}, json{{"server_time", "no"}}}) {
        ASSERT_TRUE(apply_server_time(f.store(), answer));
        EXPECT_FALSE(offset().has_value()) << answer.dump();
    }
    const int64_t now = f.clock().now_ms();
    // The clock stands still between the two readings, so the offset is exactly the 1234 ms added,
    // which also requires the timestamp text to keep its milliseconds.
    ASSERT_TRUE(apply_server_time(f.store(), {{"server_time", format_timestamp(now + 1234)}}));
    EXPECT_EQ(offset(), 1234);
}

}  // namespace
}  // namespace pos
