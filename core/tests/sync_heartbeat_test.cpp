// The heartbeat: its body in byte order, and what it reports and keeps against the fake back office.
#include <gtest/gtest.h>

#include "core/src/sync.h"
#include "core/tests/sync_fixture.h"

namespace pos {
namespace {

using json = nlohmann::json;

TEST(HeartbeatBody, MembersInByteOrder) {
    const MachineFingerprint fingerprint{.machine_uid = "m", .board = std::nullopt, .disk = "d", .cpu = std::nullopt,
                                         .mac = std::nullopt};
    const HeartbeatFacts facts{.current_user_id = "u1", .open_cash_session_id = std::nullopt,
                               .hardware = {{"printer", {{"ok", true}, {"kind", "tcp"}}}}, .os = "Debian 12",
                               .training_mode = true};
    // Facts without a value are written as null rather than left out, and members sort by name
    // inside nested objects too: the printer is given as ok, kind and must come out as kind, ok.
    // The empty last_sync_at and the count 7 are passed in by the caller; the body does not look
    // them up.
    EXPECT_EQ(heartbeat_body(facts, "0.1.2", "2026-03-01T08:05:09.042Z", fingerprint, std::nullopt, 7).value(),
              R"({"app_version":"0.1.2","current_user_id":"u1","device_time":"2026-03-01T08:05:09.042Z",)"
              R"("fingerprint":{"board":null,"cpu":null,"disk":"d","mac":null,"machine_uid":"m"},)"
              R"("hardware":{"printer":{"kind":"tcp","ok":true}},"last_sync_at":null,"open_cash_session_id":null,)"
              R"("os":"Debian 12","pending_ops":7,"training_mode":true})");
}

class Heartbeat : public pos::testing::ServerEnrolledStore {
protected:
    Status beat(const HeartbeatFacts& facts = {}) {
        SyncContext beating = context();
        return send_heartbeat(beating, facts);
    }
    std::optional<std::string> register_status() {
        // value() opens the read itself; the optional that remains is empty when no status has
        // been stored.
        return get_state<std::string>(f.store(), "register_status").value();
    }
};

TEST_F(Heartbeat, ReportsPresencePendingCountAndKeepsTheRegisterStatus) {
    // These three events are not pushed, so they are the 3 expected in pending_ops below.
    record(3);
    ASSERT_TRUE(set_state<std::string>(f.store(), "last_sync_at", "2026-03-01T08:00:00.000Z"));
    ASSERT_TRUE(beat({.current_user_id = "u1", .open_cash_session_id = "cs1", .hardware = {{"drawer", true}},
                      .os = "Debian 12", .training_mode = false}));
    const json sent = journal()["heartbeats"].back();
    EXPECT_EQ(sent["current_user_id"], "u1");
    EXPECT_EQ(sent["open_cash_session_id"], "cs1");
    EXPECT_EQ(sent["hardware"], (json{{"drawer", true}}));
    EXPECT_EQ(sent["os"], "Debian 12");
    EXPECT_EQ(sent["pending_ops"], 3);
    EXPECT_EQ(sent["last_sync_at"], "2026-03-01T08:00:00.000Z");
    EXPECT_EQ(sent["training_mode"], false);
    EXPECT_EQ(sent["fingerprint"], serialize_fingerprint(machine_fingerprint()));
    // Equality to the millisecond needs the fixture clock to stand still between the beat and this
    // line.
    EXPECT_EQ(sent["device_time"], format_timestamp(f.clock().now_ms()));
    EXPECT_EQ(register_status(), "active");

    ASSERT_EQ(server.control({{"op", "report_status"}, {"status", "retired"}})["ok"], true);
    ASSERT_TRUE(beat());
    EXPECT_EQ(register_status(), "retired");
    // After a null status the store must hold active again, so an earlier retired does not stick.
    ASSERT_EQ(server.control({{"op", "report_status"}, {"status", nullptr}})["ok"], true);
    ASSERT_TRUE(beat());
    EXPECT_EQ(register_status(), "active");

    // The status is 200 but the JSON stops in the middle of an object, so the beat must fail on
    // reading the body, not on the HTTP status.
    ASSERT_EQ(server.control({{"op", "respond"}, {"path", "/v1/devices/heartbeat"}, {"status", 200},
                              {"body", "{\"register_status\":"}})["ok"],
              true);
    EXPECT_EQ(beat().error().code(), "LOCAL_DATA_INVALID");
    // A refused beat is an error whose text is the server's code, yet the status is still written:
    // a revoked register must know it although the exchange failed.
    ASSERT_EQ(server.control({{"op", "register_status"}, {"status", "revoked"}})["ok"], true);
    auto refused = beat();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "REGISTER_REVOKED");
    EXPECT_EQ(register_status(), "revoked");
}

}  // namespace
}  // namespace pos
