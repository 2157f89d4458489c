#include <gtest/gtest.h>

#include "core/src/sync.h"
#include "core/tests/sync_fixture.h"

namespace pos {
namespace {

using json = nlohmann::json;
using pos::testing::FakeServer;

std::string header_of(const json& logged, const std::string& name) {
    for (const auto& h : logged["headers"])
        if (h[0] == name) return h[1];
    return {};
}

// A signed exchange over a store enrolled with the fake server.
class SignedRequest : public pos::testing::ServerEnrolledStore {
protected:
    Result<HttpResponse> post(std::string_view body = R"({"n":1})") {
        SyncContext signing = context();
        return signed_request(signing, Exchange::Heartbeat, "POST", "/v1/test/echo", body, false);
    }

    std::optional<int64_t> offset() { return get_state<int64_t>(f.store(), "server_time_offset_ms").value(); }

    void respond(json rule) {
        rule["op"] = "respond";
        rule["path"] = "/v1/test/echo";
        ASSERT_EQ(server.control(rule)["ok"], true);
    }
};

TEST_F(SignedRequest, NeedsAnIdentity) {
    pos::testing::StoreFixture unenrolled(false);
    SyncContext context{unenrolled.store(), unenrolled.key(), transport, "0.1.2"};
    auto response = signed_request(context, Exchange::PullPage, "GET", "/v1/test/echo", {}, false);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().code(), "REGISTER_NOT_ENROLLED");
}

TEST_F(SignedRequest, ClockSkewIsRetriedOnceWithTheServerClock) {
    f.clock().set(pos::testing::kStartMs);  // months behind the server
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
    EXPECT_NE(header_of(logged[0], "x-signature"), header_of(logged[1], "x-signature"));
    EXPECT_EQ(logged[0]["body_b64"], logged[1]["body_b64"]);
}

TEST_F(SignedRequest, NeverAThirdAttempt) {
    respond({{"status", 401}, {"code", "REGISTER_CLOCK_SKEW"}, {"server_time", "now"}, {"count", 3}});
    auto response = post();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 401);
    EXPECT_EQ(server.requests().size(), 2u);
}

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
    ASSERT_TRUE(set_state<std::string>(f.store(), "server_time_offset_ms", std::string("soon")));
    auto response = post();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(header_of(server.requests().back(), "x-timestamp"), std::to_string(f.clock().now_ms()));
}

TEST_F(SignedRequest, NoAnswerIsNetworkUnavailable) {
    identity.api_base_url = "https://127.0.0.1:1";
    ASSERT_TRUE(attach_identity(f.store(), identity));
    auto response = post();
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().code(), "NETWORK_UNAVAILABLE");
}

TEST_F(SignedRequest, ServerTimeOfAnAnswerSetsTheOffset) {
    for (const json& answer : {json::array(), json{{"x", 1}}, json{{"server_time", 5}}, json{{"server_time", "no"}}}) {
        ASSERT_TRUE(apply_server_time(f.store(), answer));
        EXPECT_FALSE(offset().has_value()) << answer.dump();
    }
    const int64_t now = f.clock().now_ms();
    ASSERT_TRUE(apply_server_time(f.store(), {{"server_time", format_timestamp(now + 1234)}}));
    EXPECT_EQ(offset(), 1234);
}

}  // namespace
}  // namespace pos
