// The outbox push: its body, the acknowledgement rules, and the exchange with the fake back office, which checks
// every event's seal and that its chain continues without gap or repeat.
#include <gtest/gtest.h>

#include "core/src/sync.h"
#include "core/tests/sync_fixture.h"

namespace pos {
namespace {

using json = nlohmann::json;

TEST(PushAnswer, ExpectedSeqDecidesAndOnlyIntegersCount) {
    struct Case {
        const char* answer;
        std::optional<int64_t> reported;  // absent: "INVALID_REQUEST" "acked_seq"
    };
    const Case cases[] = {
        {R"({"acked_seq":40})", 40},
        {R"({"acked_seq":40,"expected_seq":31})", 30},
        {R"({"acked_seq":5,"expected_seq":0})", -1},
        {R"({"acked_seq":40,"expected_seq":31.0})", 40},
        {R"({"acked_seq":40,"expected_seq":"31"})", 40},
        {R"({"acked_seq":40,"expected_seq":-9223372036854775808})", 40},
        {R"({"acked_seq":40,"expected_seq":18446744073709551615})", 40},
        {R"({"acked_seq":-3})", -3},
        {R"({"expected_seq":31})", std::nullopt},
        {R"({"acked_seq":40.0})", std::nullopt},
        {R"({"acked_seq":4e1})", std::nullopt},
        {R"({"acked_seq":"40"})", std::nullopt},
        {R"({"acked_seq":9223372036854775808})", std::nullopt},
        {R"({"acked_seq":null})", std::nullopt},
        {R"([40])", std::nullopt},
    };
    for (const auto& c : cases) {
        auto reported = reported_acked_seq(json::parse(c.answer));
        if (c.reported) {
            EXPECT_EQ(reported.value_or(-999), *c.reported) << c.answer;
        } else {
            ASSERT_FALSE(reported.has_value()) << c.answer;
            EXPECT_EQ(reported.error().code(), "INVALID_REQUEST");
            EXPECT_EQ(reported.error().message(), "acked_seq");
        }
    }
}

TEST(PushBody, EnvelopesGoInAsStored) {
    EXPECT_EQ(push_body("reg \"1\"", "0.1.2", {R"({"seq":1,"payload":{"x":2.0}})", R"({"seq":2})"}).value(),
              R"({"register_id":"reg \"1\"","app_version":"0.1.2","events":[{"seq":1,"payload":{"x":2.0}},{"seq":2}]})");
    EXPECT_EQ(push_body("r", "0.1.2", {}).value(), R"({"register_id":"r","app_version":"0.1.2","events":[]})");
    EXPECT_EQ(push_body("\xff", "0.1.2", {}).error().code(), "LOCAL_DATA_INVALID");
}

class Push : public pos::testing::ServerEnrolledStore {
protected:
    Status push() {
        SyncContext sending = context();
        return push_outbox(sending);
    }
    void answer_next_push(const json& answer, int status = 200) {
        ASSERT_EQ(server.control({{"op", "respond"}, {"path", "/v1/sync/push"}, {"status", status}, {"json", answer}})["ok"],
                  true);
    }
    std::string stored_text(const char* key) { return read_state_text(f.store(), key).value().value_or("absent"); }
};

TEST_F(Push, ThousandTwoHundredEventsInBatchesOfFiveHundredFiveHundredAndTwoHundred) {
    record(1200);
    ASSERT_TRUE(push());
    const json held = journal();
    EXPECT_EQ(held["batches"], json::array({500, 500, 200}));
    EXPECT_EQ(held["held"], 1200);
    EXPECT_EQ(held["resent"], 0);
    EXPECT_EQ(server_chain_problem(), std::nullopt);
    EXPECT_EQ(acked(), 1200);
    EXPECT_EQ(count_pending_ops(f.store()).value(), 0);
    EXPECT_EQ(stored_text("register_status"), R"("active")");
    EXPECT_EQ(stored_text("last_sync_at"), json(format_timestamp(f.clock().now_ms())).dump());
    EXPECT_TRUE(get_state<int64_t>(f.store(), "server_time_offset_ms").value().has_value());

    // Nothing pending: nothing is sent.
    server.control({{"op", "clear"}});
    ASSERT_TRUE(push());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Push, AcknowledgementRules) {
    record(40);
    struct Case {
        const char* name;
        json answer;
        int status;
        int64_t acked;                       // afterwards
        const char* register_status;         // afterwards
        const char* error;                   // code of the push's failure, or null
    };
    const Case cases[] = {
        {"expected_seq decides: the server lacks 31", {{"acked_seq", 40}, {"expected_seq", 31}}, 200, 30, "active",
         nullptr},
        {"more than the head is the head", {{"acked_seq", 1000}}, 200, 40, "active", nullptr},
        {"expected_seq 0 sends everything again", {{"acked_seq", 40}, {"expected_seq", 0}}, 200, 0, "active", nullptr},
        {"the server's register status is kept", {{"acked_seq", 30}, {"register_status", "retired"}}, 200, 30,
         "retired", nullptr},
        {"without acked_seq nothing moves", {{"expected_seq", 31}}, 200, 30, "revoked", "INVALID_REQUEST"},
        {"a float is no integer", {{"acked_seq", 40.0}}, 200, 30, "revoked", "INVALID_REQUEST"},
        {"error answer", {{"code", "SYNC_BATCH_TOO_LARGE"}}, 413, 30, "revoked", "SERVER_ERROR"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(set_state<int64_t>(f.store(), "acked_seq", 30));
        ASSERT_TRUE(set_state<std::string>(f.store(), "register_status", "revoked"));
        server.control({{"op", "clear"}});
        answer_next_push(c.answer, c.status);
        auto pushed = push();
        EXPECT_EQ(pushed ? "" : std::string(pushed.error().code()), c.error ? c.error : "") << c.name;
        EXPECT_EQ(acked(), c.acked) << c.name;
        EXPECT_EQ(stored_text("register_status"), json(c.register_status).dump()) << c.name;
        EXPECT_EQ(server.requests().size(), 1u) << c.name;  // no progress past the position before: the push ends
    }
    server.control({{"op", "clear"}});
    ASSERT_TRUE(set_state<int64_t>(f.store(), "acked_seq", 30));
    ASSERT_EQ(server.control({{"op", "respond"}, {"path", "/v1/sync/push"}, {"status", 200}, {"body", "not json"}})["ok"],
              true);
    EXPECT_EQ(push().error().code(), "LOCAL_DATA_INVALID");
    EXPECT_EQ(acked(), 30);
}

TEST_F(Push, TheServerDecidesWhereTheNextBatchStarts) {
    record(40);
    ASSERT_TRUE(push());
    ASSERT_EQ(acked(), 40);

    // The server lost its last ten events: it asks for 31 again, and the next push sends from there.
    ASSERT_EQ(server.control({{"op", "forget"}, {"count", 10}})["ok"], true);
    record(5);
    ASSERT_TRUE(push());
    EXPECT_EQ(acked(), 30);
    EXPECT_EQ(journal()["held"], 30);
    ASSERT_TRUE(push());
    EXPECT_EQ(acked(), 45);

    // It acknowledges less than it holds: the rest comes again and is recognised, not stored twice.
    ASSERT_EQ(server.control({{"op", "ack_less"}, {"by", 3}, {"count", 1}})["ok"], true);
    record(10);
    ASSERT_TRUE(push());
    EXPECT_EQ(acked(), 55);
    const json held = journal();
    EXPECT_EQ(held["held"], 55);
    EXPECT_EQ(held["resent"], 3);
    EXPECT_EQ(server_chain_problem(), std::nullopt);
}

}  // namespace
}  // namespace pos
