// The sync thread as the till runs it: the real set-up and dispatcher (pos-harness) enrolled against the fake
// back office, which checks every signed request and every event's seal and chain.
#include "src/sync_worker.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "build_config.h"
#include "core/src/encoding.h"
#include "core/tests/chain_verifier.h"
#include "core/tests/fake_server/fake_server.h"
#include "core/tests/test_util.h"
#include "src/startup.h"
#include "src/tests/harness_client.h"

namespace pos {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(SyncRules, BackOffWaitsFallInTheirRanges) {
    constexpr uint32_t kMax = UINT32_MAX;
    struct Case { uint32_t failures_before; uint32_t low; uint32_t high; };
    const Case cases[] = {
        {0, 1000, 1000},       {1, 1000, 1999},        {2, 2000, 3998},          {3, 4000, 7996},
        {8, 128'000, 255'872}, {9, 150'000, 299'850},  {20, 150'000, 299'850},   {kMax, 150'000, 299'850},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(backoff_wait_ms(c.failures_before, 0), c.low) << c.failures_before;
        EXPECT_EQ(backoff_wait_ms(c.failures_before, kMax), c.high) << c.failures_before;
        const uint32_t middle = backoff_wait_ms(c.failures_before, kMax / 2);
        EXPECT_GE(middle, c.low);
        EXPECT_LE(middle, c.high);
    }
}

TEST(SyncRules, ReportedCodesAndWhenThePullIsDue) {
    EXPECT_EQ(sync_error_code(CoreError::server(426, "UPGRADE_REQUIRED")), "UPGRADE_REQUIRED");
    EXPECT_EQ(sync_error_code(CoreError::server(500, "")), "SERVER_ERROR");
    EXPECT_EQ(sync_error_code(CoreError::invalid_request("DEVICE_KEY_MISSING")), "DEVICE_KEY_MISSING");
    EXPECT_EQ(sync_error_code(CoreError::invalid_request("acked_seq")), "INVALID_REQUEST");
    EXPECT_EQ(sync_error_code(CoreError::network("refused")), "NETWORK_UNAVAILABLE");
    EXPECT_EQ(sync_error_code(CoreError::db("busy", 5)), "LOCAL_DB_ERROR");

    constexpr int64_t t = 1'000'000;
    struct Case { bool forced; std::optional<int64_t> last; bool due; };
    const Case cases[] = {
        {false, std::nullopt, true}, {false, t - 59'999, false}, {false, t - 60'000, true}, {true, t - 1, true},
        {false, t + 5'000, true},  // the clock went back
        {false, INT64_MIN, true},
    };
    for (const auto& c : cases) EXPECT_EQ(pull_due(c.forced, c.last, t), c.due) << c.last.value_or(-1);
    EXPECT_EQ(elapsed_ms(std::nullopt, t), std::nullopt);
    EXPECT_EQ(elapsed_ms(INT64_MIN, INT64_MAX), std::nullopt);
}

// An enrolled till driven through pos-harness, its server, and what both hold.
class SyncedTill : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.running());
        start();
        const auto enrolled = h->call("enroll_register", {{"code", "ABCD2345"}, {"registerName", "Caisse 1"}});
        ASSERT_TRUE(enrolled.contains("ok")) << enrolled.dump();
        identity = enrolled["ok"];
        // Enrolment wakes the thread: its first cycle pushes, pulls and sends the heartbeat, then tells the page.
        ASSERT_TRUE(eventually([&] { return journal()["heartbeats"].size() == 1 && status()["online"] == true; }));
        std::this_thread::sleep_for(300ms);
        h->drop_events();
    }

    void start(std::vector<std::string> env = {}) {
        for (std::string setting : {"POS_HARNESS_SERVER_URL=" + server.base_url(),
                                    "POS_HARNESS_CA_FILE=" + server.ca_file(), std::string("POS_HARNESS_STALL_TIMEOUT_S=1")})
            env.push_back(std::move(setting));
        h = std::make_unique<pos::testing::Harness>(dir.path(), std::move(env));
    }
    void restart() {
        EXPECT_EQ(h->finish(), 0);
        start();
    }

    void control(json command) { ASSERT_EQ(server.control(command)["ok"], true) << command.dump(); }
    json journal() { return server.control({{"op", "journal"}}); }
    ojson status() { return h->call("sync_status")["ok"]; }

    // Records `count` events through the dispatcher; each answer must come quickly whatever the server does.
    void record(int count) {
        for (int i = 0; i < count; ++i, ++head) {
            const ojson draft = {{"expected_head_seq", head},     {"event_id", fmt::format("ev-{}", head + 1)},
                                 {"type", "sales.cash.counted"}, {"schema_version", 1},
                                 {"user_id", "u1"},              {"payload", {{"amount_cents", 100 * head}}}};
            const auto started = Clock::now();
            const auto recorded = h->call("record_event", {{"draft", draft}});
            ASSERT_EQ(recorded["ok"]["seq"], head + 1) << recorded.dump();
            EXPECT_LT(Clock::now() - started, 3s) << "record_event waited on the sync thread";
        }
    }

    // Asks for a forced cycle and waits for the end of a cycle: that one, or one that was already under way.
    void sync_now() {
        h->drop_events();
        ASSERT_EQ(h->call("sync_now"), (ojson{{"ok", nullptr}}));
        ASSERT_TRUE(h->wait_event("sync-status", 30s)) << "no cycle ended";
    }

    int64_t acked_seq() {
        const auto answer = h->call(
            "query", {{"sql", "SELECT value FROM local_sync_state WHERE key = 'acked_seq'"}, {"params", json::array()}});
        const auto& rows = answer["ok"]["rows"];
        return rows.empty() ? 0 : std::stoll(rows[0][0].get<std::string>());
    }
    int64_t count_rows(const std::string& where) {
        return h->call("query", {{"sql", "SELECT count(*) FROM " + where}, {"params", json::array()}})["ok"]["rows"][0][0];
    }

    static bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
        for (const auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
            if (done()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return done();
    }

    // The server's events, checked as an outside auditor would: one chain from the genesis hash.
    std::optional<std::string> server_chain_problem() {
        std::vector<verifier::OutboxRow> rows;
        for (const auto& e : journal()["events"])
            rows.push_back({e["seq"], e["event_id"], e["type"], e["device_time"], e.dump(), e["prev_hash"], e["hash"],
                            e["signature"]});
        return verifier::verify_chain(rows, {build_config::genesis_label, identity["tenant_id"], identity["register_id"],
                                             identity["public_key_b64"]});
    }

    size_t log_lines_with(const std::string& text) {
        std::ifstream log(dir.path() / "Quillabrook" / "logs" / "darude.log");
        size_t n = 0;
        for (std::string line; std::getline(log, line);) n += line.find(text) != std::string::npos;
        return n;
    }

    testing::FakeServer server{{.codes = {"ABCD2345"}}};
    testing::TempDir dir;
    std::unique_ptr<testing::Harness> h;
    ojson identity;
    int64_t head = 0;
};

TEST_F(SyncedTill, EventsRecordedOfflineReachTheServerInBatchesOnItsReturn) {
    // The thread carries its (cut) name.
    bool named = false;
    for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", h->pid()))) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        named = named || name == "quillabrook-syn";
    }
    EXPECT_TRUE(named);

    control({{"op", "refuse"}, {"on", true}});
    record(1200);
    ojson offline = status();
    EXPECT_EQ(offline["online"], false);
    EXPECT_EQ(offline["last_error"], "NETWORK_UNAVAILABLE");
    EXPECT_EQ(offline["pending_ops"], 1200);

    control({{"op", "refuse"}, {"on", false}});
    sync_now();
    ASSERT_TRUE(eventually([&] { return status()["pending_ops"] == 0; }));
    const json held = journal();
    EXPECT_EQ(held["held"], 1200);
    EXPECT_EQ(held["batches"], json::array({500, 500, 200}));
    EXPECT_EQ(held["resent"], 0);
    EXPECT_EQ(server_chain_problem(), std::nullopt);
    EXPECT_EQ(acked_seq(), 1200);
    ASSERT_TRUE(eventually([&] { return status()["online"] == true; }));
    EXPECT_EQ(status()["last_error"], nullptr);

    // One warning for the whole outage, one technical-log row, one line when it ends.
    EXPECT_EQ(log_lines_with("WARN  quillabrook_pos::sync_worker synchronisation impossible : NETWORK_UNAVAILABLE ("),
              1u);
    EXPECT_EQ(log_lines_with("INFO  quillabrook_pos::sync_worker synchronisation rétablie"), 1u);
    EXPECT_EQ(count_rows("local_tech_log WHERE component = 'sync' AND code = 'NETWORK_UNAVAILABLE' AND level = 'warn'"),
              1);
}

TEST_F(SyncedTill, AMisbehavingServerLosesNothingAndStoresNothingTwice) {
    struct Misbehaviour {
        const char* name;
        json start;
        json stop;  // null: it wears off by itself
        bool resends;
    };
    const Misbehaviour cases[] = {
        {"refuses connections", {{"op", "refuse"}, {"on", true}}, {{"op", "refuse"}, {"on", false}}, false},
        {"answers 500", {{"op", "respond"}, {"path", "/v1/sync/push"}, {"status", 500}, {"count", 3}}, nullptr, false},
        // The transport gives up a few seconds after the last byte moved.
        {"answers after the time-out", {{"op", "respond"}, {"path", "/v1/sync/push"}, {"delay_ms", 8000}, {"count", 1}},
         nullptr, true},
        {"hangs up after storing", {{"op", "respond"}, {"path", "/v1/sync/push"}, {"hang_up", true}, {"count", 3}},
         nullptr, true},
        {"acknowledges less", {{"op", "ack_less"}, {"by", 2}, {"count", 3}}, nullptr, true},
    };
    for (const auto& c : cases) {
        const int64_t resent_before = journal()["resent"];
        control(c.start);
        for (int round = 0; round < 3; ++round) {
            record(3);
            sync_now();
            const int64_t acked = acked_seq();
            EXPECT_LE(acked, journal()["held"].get<int64_t>()) << c.name;
        }
        if (!c.stop.is_null()) control(c.stop);
        record(1);
        ASSERT_TRUE(eventually([&] {
            sync_now();
            return status()["pending_ops"] == 0;
        })) << c.name;
        const json held = journal();
        EXPECT_EQ(held["held"], head) << c.name;
        EXPECT_EQ(acked_seq(), head) << c.name;
        // What reached the server twice was recognised (a late answer's batch may still be on its way in).
        if (c.resends) {
            EXPECT_TRUE(eventually([&] { return journal()["resent"].get<int64_t>() > resent_before; }, 20s)) << c.name;
        }
        EXPECT_EQ(server_chain_problem(), std::nullopt) << c.name;
    }
    EXPECT_EQ(status()["last_error"], nullptr);
}

TEST_F(SyncedTill, BackOffGrowsThenAGoodCycleReturnsToFiveSeconds) {
    control({{"op", "refuse"}, {"on", true}});
    // A pending event makes every cycle try the server (with nothing to do, a cycle between pulls stays quiet).
    record(1);
    std::vector<Clock::time_point> ends;
    for (int i = 0; i < 4; ++i) {
        auto event = h->wait_event("sync-status", 15s);
        ASSERT_TRUE(event) << "cycle " << i;
        ends.push_back(event->at);
    }
    // Each gap is the wait plus the next cycle's own short run.
    const std::pair<int64_t, int64_t> ranges[] = {{1000, 1000}, {1000, 1999}, {2000, 3998}};
    for (size_t i = 0; i < std::size(ranges); ++i) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(ends[i + 1] - ends[i]).count();
        EXPECT_GE(gap, ranges[i].first - 100) << i;
        EXPECT_LE(gap, ranges[i].second + 1500) << i;
    }
    EXPECT_EQ(log_lines_with("synchronisation impossible : NETWORK_UNAVAILABLE"), 1u);

    control({{"op", "refuse"}, {"on", false}});
    sync_now();
    EXPECT_EQ(status()["online"], true);
    EXPECT_EQ(log_lines_with("synchronisation rétablie"), 1u);
    const auto good = Clock::now();
    auto next = h->wait_event("sync-status", 15s);
    ASSERT_TRUE(next);
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(next->at - good).count();
    EXPECT_GE(gap, 4800);
    EXPECT_LE(gap, 6500);
}

TEST_F(SyncedTill, PullFollowsPagesAndItsCursorSurvivesARestart) {
    EXPECT_EQ(journal()["pulls"], json::parse(R"([{"since":"0","snapshots":"1"}])"));
    const std::string odd = "a&b+c#d%e f";
    json product = {{"tenant_id", "$tenant"}, {"id", "p1"}, {"sku", "S1"}, {"name_fr", "Marteau"},
                    {"search_text", "marteau"}, {"sale_unit", "piece"}, {"qty_precision", 0},
                    {"vat_rate_code", "N"}, {"is_active", 1}, {"row_version", "3"},
                    {"created_at", "2026-01-01T00:00:00.000Z"}, {"updated_at", "2026-01-01T00:00:00.000Z"}};
    json barcode = {{"tenant_id", "$tenant"}, {"id", "b1"}, {"product_id", "p1"}, {"code", "6130000000011"},
                    {"symbology", "ean13"}, {"is_internal", 0}, {"row_version", 1},
                    {"created_at", "2026-01-01T00:00:00.000Z"}, {"updated_at", "2026-01-01T00:00:00.000Z"}};
    control({{"op", "pull_pages"},
             {"pages",
              {{"0", {{"changes", {{"catalog_products", {product}}}}, {"cursor", odd}, {"has_more", true}}},
               {odd, {{"changes", {{"catalog_barcodes", {barcode}}}}, {"cursor", "c2"}}}}},
             {"snapshots",
              {{"stock_levels", {{{"tenant_id", "other"}, {"store_id", "s1"}, {"product_id", "p1"},
                                  {"stock_status", "on_hand"}, {"qty_milli", 4000}}}},
               {"watermark_seq", 12}}}});
    // The cursor "0" is stored already; a forced cycle pulls it again and follows the pages.
    sync_now();
    ASSERT_TRUE(eventually([&] { return journal()["pulls"].size() == 3; }));
    EXPECT_EQ(journal()["pulls"][1], (json{{"since", "0"}, {"snapshots", "0"}}));
    EXPECT_EQ(journal()["pulls"][2], (json{{"since", odd}, {"snapshots", "0"}}));
    EXPECT_EQ(h->call_raw("find_barcode", {{"code", "6130000000011"}}),
              R"({"ok":{"product_id":"p1","packaging_id":null,"matched_barcode":"6130000000011"}})");

    // A new start asks for snapshots again, from the stored cursor.
    restart();
    ASSERT_TRUE(eventually([&] { return journal()["pulls"].size() == 4; }));
    EXPECT_EQ(journal()["pulls"][3], (json{{"since", "c2"}, {"snapshots", "1"}}));
    ASSERT_TRUE(eventually([&] { return journal()["heartbeats"].size() == 3; }));
    EXPECT_EQ(count_rows(fmt::format("inventory_stock_levels_snapshot WHERE tenant_id = '{}' AND qty_milli = 4000",
                                     identity["tenant_id"].get<std::string>())),
              1);

    control({{"op", "respond"}, {"path", "/v1/sync/pull"}, {"status", 426}, {"code", "UPGRADE_REQUIRED"}});
    sync_now();
    EXPECT_TRUE(eventually([&] {
        const ojson now = status();
        return now["update_required"] == true && now["last_error"] == "UPGRADE_REQUIRED";
    }));
    sync_now();
    EXPECT_TRUE(eventually([&] {
        const ojson now = status();
        return now["update_required"] == false && now["last_error"] == nullptr;
    }));
}

TEST_F(SyncedTill, HeartbeatCarriesPresenceAndTheServerDecidesTheRegisterStatus) {
    const json first = journal()["heartbeats"][0];
    EXPECT_EQ(first["current_user_id"], nullptr);
    EXPECT_EQ(first["open_cash_session_id"], nullptr);
    EXPECT_EQ(first["hardware"], json::object());

    ASSERT_EQ(h->call("report_presence", {{"currentUserId", "u1"},
                                          {"openCashSessionId", "cs1"},
                                          {"hardware", {{"printer", {{"kind", "tcp"}, {"ok", true}}}}}}),
              (ojson{{"ok", nullptr}}));
    record(2);
    sync_now();
    ASSERT_TRUE(eventually([&] { return journal()["heartbeats"].size() == 2; }));
    const json sent = journal()["heartbeats"].back();
    EXPECT_EQ(sent["current_user_id"], "u1");
    EXPECT_EQ(sent["open_cash_session_id"], "cs1");
    EXPECT_EQ(sent["hardware"], (json{{"printer", {{"kind", "tcp"}, {"ok", true}}}}));
    EXPECT_EQ(sent["pending_ops"], 0);  // counted after the push
    EXPECT_EQ(sent["last_sync_at"], status()["last_sync_at"]);
    EXPECT_EQ(sent["fingerprint"], serialize_fingerprint(machine_fingerprint()));
    EXPECT_EQ(sent["os"], os_description());
    EXPECT_EQ(sent["app_version"], build_config::app_version);
    EXPECT_EQ(sent["training_mode"], false);
    EXPECT_TRUE(parse_rfc3339_ms(sent["device_time"].get<std::string>()).has_value());

    ASSERT_TRUE(h->call("training_enter").contains("ok"));
    sync_now();
    ASSERT_TRUE(eventually([&] { return journal()["heartbeats"].size() == 3; }));
    EXPECT_EQ(journal()["heartbeats"].back()["training_mode"], true);
    ASSERT_TRUE(h->call("training_exit").contains("ok"));

    struct Case { json arrange; const char* register_status; const char* last_error; };
    const Case cases[] = {
        {{{"op", "report_status"}, {"status", "retired"}}, "retired", nullptr},
        {{{"op", "register_status"}, {"status", "revoked"}}, "revoked", "REGISTER_REVOKED"},
        {{{"op", "register_status"}, {"status", "active"}}, "retired", nullptr},
        {{{"op", "report_status"}, {"status", nullptr}}, "active", nullptr},
    };
    for (const auto& c : cases) {
        control(c.arrange);
        sync_now();
        const ojson error = c.last_error ? ojson(c.last_error) : ojson(nullptr);
        EXPECT_TRUE(eventually([&] {
            const ojson now = status();
            return now["register_status"] == c.register_status && now["last_error"] == error;
        })) << c.arrange.dump() << " " << status().dump();
    }
}

TEST_F(SyncedTill, ADatabaseErrorEndsTheCycleAndTheNextOneStartsAfresh) {
    LocalStore live = testing::open_harness_live_db(dir.path());
    ASSERT_TRUE(live.exec("CREATE TRIGGER no_sync_time BEFORE UPDATE ON local_sync_state "
                          "WHEN NEW.key = 'last_sync_at' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // Both events wait for one push: the thread that the first one wakes must not send it alone.
    control({{"op", "refuse"}, {"on", true}});
    record(2);
    ASSERT_TRUE(eventually([&] { return status()["last_error"] == "NETWORK_UNAVAILABLE"; }));
    control({{"op", "refuse"}, {"on", false}});
    sync_now();
    ASSERT_TRUE(eventually([&] { return status()["last_error"] == "LOCAL_DB_ERROR"; }));
    EXPECT_EQ(acked_seq(), 2);  // what the push stored before the failing write stays
    ASSERT_TRUE(live.exec("DROP TRIGGER no_sync_time"));
    sync_now();
    EXPECT_TRUE(eventually([&] { return status()["last_error"] == nullptr && status()["online"] == true; }));
}

TEST_F(SyncedTill, AMissingDeviceKeyIsReportedEveryCycle) {
    EXPECT_EQ(h->finish(), 0);
    std::filesystem::remove(dir.path() / "Quillabrook" / "keys" / "device.key.dpapi");
    start();
    ASSERT_TRUE(eventually([&] { return status()["last_error"] == "DEVICE_KEY_MISSING"; }));
    sync_now();
    EXPECT_EQ(status()["last_error"], "DEVICE_KEY_MISSING");
    EXPECT_EQ(status()["online"], false);
    EXPECT_EQ(count_rows("local_tech_log WHERE component = 'sync' AND code = 'DEVICE_KEY_MISSING'"), 1);
}

TEST_F(SyncedTill, ATricklingServerFailsEachExchangeAtItsDeadlineAndTheStatusShowsIt) {
    EXPECT_EQ(h->finish(), 0);
    start({"POS_HARNESS_EXCHANGE_DEADLINE_S=3"});
    ASSERT_TRUE(eventually([&] { return journal()["heartbeats"].size() == 2 && status()["online"] == true; }));
    struct Case { const char* path; int events; };
    const Case cases[] = {{"/v1/sync/push", 1}, {"/v1/sync/pull", 0}, {"/v1/devices/heartbeat", 0}};
    for (const auto& c : cases) {
        // A byte every 200 ms is far above what the stall check asks and far too slow for a whole answer.
        control({{"op", "respond"}, {"path", c.path}, {"trickle_ms", 200}, {"count", -1}});
        record(c.events);
        const auto started = Clock::now();
        sync_now();
        ASSERT_TRUE(eventually([&] { return status()["last_error"] == "NETWORK_UNAVAILABLE"; }, 30s)) << c.path;
        EXPECT_LT(Clock::now() - started, 12s) << c.path;
        const ojson failed = status();
        EXPECT_EQ(failed["online"], false) << c.path;
        EXPECT_EQ(failed["pending_ops"], c.events) << c.path;

        control({{"op", "clear"}});
        ASSERT_TRUE(eventually([&] {
            sync_now();
            const ojson now = status();
            return now["last_error"] == nullptr && now["online"] == true && now["pending_ops"] == 0;
        })) << c.path;
    }
    EXPECT_EQ(log_lines_with("synchronisation impossible : NETWORK_UNAVAILABLE (réseau : délai de l'échange dépassé "
                             "(3 s)"),
              3u);
}

TEST_F(SyncedTill, TheTillEndsPromptlyDuringAStalledExchange) {
    control({{"op", "respond"}, {"path", "/v1/sync/push"}, {"delay_ms", 30'000}});
    record(1);
    ASSERT_TRUE(eventually([&] {
        for (const auto& r : server.requests())
            if (r["target"] == "/v1/sync/push") return true;
        return false;
    }));
    const auto started = Clock::now();
    EXPECT_EQ(h->finish(), 0);
    EXPECT_LT(Clock::now() - started, 5s);
}

}  // namespace
}  // namespace pos
