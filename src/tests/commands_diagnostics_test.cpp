// Operator PIN, prerequisite checks and the support report through the command channel, as the page uses them,
// and in-process where the test needs the clock in its hand.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/src/diagnostics.h"
#include "core/tests/argon2_cli.h"
#include "src/commands.h"
#include "src/tests/command_fixture.h"
#include "src/tests/enrolled_till.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
using testing::argon2_cli_hash;
using testing::EnrolledTill;
using testing::Harness;

// Expected replies in the channel's envelope. A refused PIN still arrives under "ok", with the
// outcome in "result"; "err" is for commands that could not be carried out.
ojson wrong(uint32_t remaining) { return {{"ok", {{"result", "wrong"}, {"remaining_attempts", remaining}}}}; }
ojson locked(int64_t ms) { return {{"ok", {{"result", "locked"}, {"retry_after_ms", ms}}}}; }
ojson answer(const char* result) { return {{"ok", {{"result", result}}}}; }

// Pulls a set of operators into an enrolled till, each differing in one property that decides a
// PIN check: hash variant, status, deletion, tenant, or a missing or unreadable hash. Checks go
// through the harness, while live reads and edits the stored failure records directly, so a test
// can see what a check wrote and prepare what the next one will find.
class PinTill : public EnrolledTill {
protected:
    void SetUp() override {
        EnrolledTill::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so without this test the
        // lines below would go on to use a till that was not set up.
        if (HasFatalFailure()) return;
        live.emplace(open_live());
        // Users must carry the till's own tenant to be found. "u-elsewhere" differs from "u-id" in
        // that alone and is answered as unknown.
        const std::string tenant = identity["tenant_id"];
        const std::string id_hash = argon2_cli_hash("1234");
        Json users = Json::array({
            testing::user("u-id", id_hash, "active", nullptr, tenant),
            testing::user("u-i", argon2_cli_hash("2468", {.variant = "-i"}), "active", nullptr, tenant),
            testing::user("u-d", argon2_cli_hash("1357", {.variant = "-d"}), "active", nullptr, tenant),
            testing::user("u-inactive", id_hash, "inactive", nullptr, tenant),
            testing::user("u-capital", id_hash, "Active", nullptr, tenant),
            testing::user("u-deleted", id_hash, "active", "2026-02-01T00:00:00.000Z", tenant),
            testing::user("u-elsewhere", id_hash, "active", nullptr, "another-tenant"),
            testing::user("u-nopin", nullptr, "active", nullptr, tenant),
            testing::user("u-garbled", "$argon2id$v=19$not-a-hash", "active", nullptr, tenant),
        });
        auto pulled = apply_pull_batch(*live, {{"iam_users", users}}, "cursor-users");
        ASSERT_TRUE(pulled) << pulled.error().message();
    }

    ojson check(const std::string& user, const std::string& pin, int64_t max_attempts) {
        return harness->call("check_pin", {{"userId", user}, {"pin", pin}, {"maxAttempts", max_attempts}});
    }
    // The stored record with its time; "none" without one.
    std::string record(const std::string& user) {
        // The write time is part of the compared text, so two equal results mean the row was not
        // even rewritten with the same value.
        auto stmt = live->prepare("SELECT value || ' @ ' || updated_at FROM local_sync_state WHERE key = ?1");
        EXPECT_TRUE(stmt && stmt->bind(1, "pin_failures:" + user));
        return *stmt->step() ? stmt->column_text(0) : "none";
    }
    void store_record(const std::string& user, const std::string& value) {
        ASSERT_TRUE(set_state(*live, "pin_failures:" + user, *parse_json_strict(value)));
    }
    // Writes the text as it stands, without the JSON parse of store_record, and with a fixed time
    // that no real write would produce. If "earlier" is still there after a check, the check left
    // the row alone.
    void store_raw_record(const std::string& user, const std::string& value) {
        auto stmt = live->prepare(
            "INSERT OR REPLACE INTO local_sync_state (key, value, updated_at) VALUES (?1, ?2, 'earlier')");
        ASSERT_TRUE(stmt && stmt->bind_all("pin_failures:" + user, value) && stmt->run());
    }
    // Lets a lock-out run out without waiting for it: the count stays, the end moves into the past.
    void let_lock_run_out(const std::string& user) {
        // The count has to survive, because it decides how long the next lock-out lasts. An end of
        // 1 is one millisecond into the epoch, and so long past.
        auto stored = get_state<Json>(*live, "pin_failures:" + user);
        ASSERT_TRUE(stored && *stored);
        store_record(user, Json{{"count", (**stored)["count"]}, {"locked_until_ms", 1}}.dump());
    }

    // Optional because the database can be opened only once the base SetUp has prepared the till.
    std::optional<LocalStore> live;
};

TEST_F(PinTill, LockOutScheduleForEachLimitAndEachVariant) {
    struct Limit { const char* user; const char* pin; int64_t max_attempts; uint32_t limit; };
    // 0 and 50 are clamped to 3 and 10.
    for (const Limit l : {Limit{"u-id", "1234", 0, 3}, {"u-i", "2468", 5, 5}, {"u-d", "1357", 50, 10}}) {
        // For a limit of 3 the list reads: 2 left, 1 left, then locked for 30 s, 60 s and so on.
        std::vector<ojson> expected;
        // Stops at 1 because "0 left" is never answered: the failure that uses up the last attempt
        // is itself answered with the lock-out.
        for (uint32_t left = l.limit - 1; left >= 1; --left) expected.push_back(wrong(left));
        // Each lock-out doubles the one before, up to a ceiling: after 480 s would come 960 s, but
        // 900 s is given, and given again the next time.
        for (int64_t s : {30, 60, 120, 240, 480, 900, 900}) expected.push_back(locked(s * 1000));
        for (const auto& want : expected) {
            EXPECT_EQ(check(l.user, "0000", l.max_attempts), want) << l.user;
            // Without this the next attempt would be turned away by the running lock-out and would
            // not count as a new failure.
            if (want["ok"]["result"] == "locked") let_lock_run_out(l.user);
        }
        // The last lock-out has just been made to run out, so the right PIN is accepted however
        // many failures came before.
        EXPECT_EQ(check(l.user, l.pin, l.max_attempts), answer("ok")) << l.user;
        // Success resets the record to zeros and keeps the row. The next wrong PIN then has the
        // whole allowance again, and no leftover step of the lock-out schedule.
        EXPECT_TRUE(record(l.user).starts_with(R"({"count":0,"locked_until_ms":0} @ )")) << record(l.user);
        EXPECT_EQ(check(l.user, "0000", l.max_attempts), wrong(l.limit - 1)) << l.user;
    }
}

TEST_F(PinTill, LockedUsersStoredFormsAndAnswersThatAreNotErrors) {
    // With a limit of 3 the third failure starts the 30 s lock-out that the checks below run into.
    for (int i = 0; i < 3; ++i) check("u-id", "9999", 3);
    const std::string at_lock = record("u-id");
    // The PIN is the right one: during a lock-out even that is refused.
    const ojson refused = check("u-id", "1234", 3);
    ASSERT_EQ(refused["ok"]["result"], "locked") << refused.dump();
    // Real time passes between the two calls, so the remaining wait is tested as a range, above
    // zero and at most the full 30 s.
    EXPECT_GT(refused["ok"]["retry_after_ms"].get<int64_t>(), 0);
    EXPECT_LE(refused["ok"]["retry_after_ms"].get<int64_t>(), 30'000);
    // A refused attempt neither adds to the count nor extends the lock-out, so trying again does
    // not make the wait longer.
    EXPECT_EQ(record("u-id"), at_lock);

    // A record may also be stored as an array, count first and lock end second. Here 2 failures
    // plus this one make 3, leaving 2 of 5, and the record is written back in the object form.
    store_record("u-i", "[2,0]");
    EXPECT_EQ(check("u-i", "0000", 5), wrong(2));
    EXPECT_TRUE(record("u-i").starts_with(R"({"count":3,"locked_until_ms":0} @ )")) << record("u-i");

    struct Case { const char* user; const char* pin; ojson want; };
    // A garbled hash and an empty PIN count as ordinary wrong attempts, leaving 4 of 5. Status is
    // compared exactly, so "Active" is not "active".
    const Case cases[] = {
        {"u-inactive", "1234", answer("unknown_user")}, {"u-capital", "1234", answer("unknown_user")},
        {"u-deleted", "1234", answer("unknown_user")},  {"u-elsewhere", "1234", answer("unknown_user")},
        {"nobody", "1234", answer("unknown_user")},     {"u-nopin", "1234", answer("no_pin")},
        {"u-garbled", "1234", wrong(4)},                {"u-d", "", wrong(4)},
    };
    for (const auto& c : cases) EXPECT_EQ(check(c.user, c.pin, 5), c.want) << c.user;
    // Where there is no PIN to compare with, nothing is counted, so made-up user ids do not fill
    // the table with records.
    EXPECT_EQ(record("u-inactive"), "none");
    EXPECT_EQ(record("u-nopin"), "none");

    // A count held as a string is an error, not zero failures. The PIN sent is right, yet the
    // check refuses and leaves the damaged record as it found it.
    store_raw_record("u-id", R"({"count":"3"})");
    EXPECT_EQ(check("u-id", "1234", 5)["err"]["code"], "LOCAL_DATA_INVALID");
    EXPECT_EQ(record("u-id"), R"({"count":"3"} @ earlier)");
    EXPECT_EQ(harness->finish(), 0);
}

TEST_F(EnrolledTill, DiagnosticsReportShowsTheJournalAndTheRedactedLog) {
    Harness& h = *harness;
    hold_sync();
    for (int64_t seq = 0; seq < 3; ++seq)
        ASSERT_EQ(h.call("record_event", {{"draft", draft(seq, fmt::format("ev-{}", seq))}})["ok"]["seq"], seq + 1);
    LocalStore live = open_live();
    // Three events are recorded and one is acknowledged, so the report must show 2 pending.
    ASSERT_TRUE(set_state<int64_t>(live, "acked_seq", 1));
    ASSERT_TRUE(set_state<std::string>(live, "register_status", "active"));
    ASSERT_TRUE(set_state<std::string>(live, "last_sync_at", "2026-03-01T08:00:00.000Z"));
    ASSERT_TRUE(set_state<int64_t>(live, "server_time_offset_ms", -1500));
    // Rows as an older writer may have left them, before their details were redacted.
    ASSERT_TRUE(live.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
                          "INSERT INTO local_tech_log (at, level, component, code, detail) SELECT "
                          "'2026-03-01T08:00:00.000Z', 'warn', 'sync', 'NETWORK_UNAVAILABLE', "
                          "CASE WHEN i = 600 THEN NULL ELSE 'rappeler le 0555 12 34 56, ligne ' || i END FROM n"));

    const ojson report = h.call("diagnostics_report")["ok"];
    EXPECT_EQ(report["pending_ops"], 2);
    EXPECT_EQ(report["chain_head_seq"], 3);
    EXPECT_EQ(report["acked_seq"], 1);
    EXPECT_EQ(report["register_status"], "active");
    EXPECT_EQ(report["last_sync_at"], "2026-03-01T08:00:00.000Z");
    EXPECT_EQ(report["server_time_offset_ms"], -1500);
    EXPECT_EQ(report["clock_rollback"], false);
    // Of the 600 rows only the newest 500 are reported, newest first: entry k is row 600 - k, so
    // entry 0 is row 600, whose detail is null, and entry 499 is row 101.
    ASSERT_EQ(report["log"].size(), 500u);
    EXPECT_EQ(report["log"][0]["detail"], nullptr);
    // The rows went in through plain SQL, so the phone number is removed when the report is read.
    // The short line number stays.
    EXPECT_EQ(report["log"][1]["detail"], "rappeler le [nombre], ligne 599");
    EXPECT_EQ(report["log"][499]["detail"], "rappeler le [nombre], ligne 101");

    // Whatever is stored under the key, the report only says that something is.
    for (const char* stored : {R"({"detected_at_seq":2})", "true", "false", "null", "0", "\"x\""}) {
        ASSERT_TRUE(set_state(live, "clock_rollback", *parse_json_strict(stored)));
        EXPECT_EQ(h.call("diagnostics_report")["ok"]["clock_rollback"], true) << stored;
    }

    // The saved file is the same report, pretty-printed, named after its own time.
    const ojson saved = h.call("export_support_report");
    ASSERT_TRUE(saved["ok"].is_string()) << saved.dump();
    const fs::path path = saved["ok"].get<std::string>();
    EXPECT_EQ(path.parent_path(), data());
    const std::string text = testing::read_text(path);
    // Parsed with the ordered type so that keys keep the file's order; otherwise dump(2) could not
    // give back the same bytes.
    const ojson file = ojson::parse(text);
    EXPECT_EQ(text, file.dump(2));
    EXPECT_EQ(path.filename(), support_report_file_name(file["generated_at"].get<std::string>()));
    EXPECT_EQ(file["chain_head_seq"], 3);
    EXPECT_EQ(file["log"].size(), 500u);
    EXPECT_EQ(h.finish(), 0);
}

TEST(DiagnosticsCommands, BeforeEnrolmentAndOnThisMachine) {
    testing::TempDir dir;
    Harness h(dir.path());
    const ojson report = h.call("diagnostics_report");
    ASSERT_TRUE(report.contains("ok")) << report.dump();
    const ojson before_enrolment = {{"app_version", "0.1.2"}, {"encrypted_db", true}, {"pending_ops", 0},
                                    {"chain_head_seq", 0}, {"acked_seq", 0}, {"register_status", nullptr},
                                    {"last_sync_at", nullptr}, {"server_time_offset_ms", nullptr},
                                    {"clock_rollback", false}, {"log", ojson::array()}};
    // Starts from the actual report, so values that vary, such as the time, are compared with
    // themselves. A known field with another value, or one that is absent, still makes the two
    // differ.
    ojson expected = report["ok"];
    for (const auto& [name, value] : before_enrolment.items()) expected[name] = value;
    EXPECT_EQ(report["ok"], expected);
    EXPECT_EQ(h.call("check_pin", {{"userId", "u"}, {"pin", "1234"}, {"maxAttempts", 5}}),
              (ojson{{"err", {{"code", "REGISTER_NOT_ENROLLED"}, {"detail", "poste non enrôlé"}}}}));

    const ojson checks = h.call("prerequisite_checks");
    ASSERT_TRUE(checks["ok"].is_array()) << checks.dump();
    std::vector<std::string> ids;
    for (const auto& row : checks["ok"]) {
        ids.push_back(row["id"]);
        EXPECT_EQ(row.size(), 3u);
        EXPECT_TRUE(row["status"] == "ok" || row["status"] == "warning" || row["status"] == "error" ||
                    row["status"] == "unknown")
            << row.dump();
        EXPECT_TRUE(row["value"].is_null() || row["value"].is_string()) << row.dump();
    }
    // The order is checked too, since rows are also picked by position: 1 is "arch" here, and 5 is
    // "sleep" in the next test.
    EXPECT_EQ(ids, (std::vector<std::string>{"os", "arch", "ssd", "standard_account", "timezone", "sleep",
                                             "fast_startup", "disk_space", "smart_app_control",
                                             "update_active_hours"}));
    EXPECT_EQ(checks["ok"][1]["value"], winsys::machine_architecture());
    EXPECT_EQ(h.finish(), 0);
}

// The real command on the machine's own paths: the harness runs in a mount namespace of its own where
// /etc/systemd and /usr/lib/systemd are fixture folders, logind's delay set in a vendor drop-in as a fraction.
TEST(DiagnosticsCommands, PrerequisitesReadLogindAsSystemdDoes) {
    // A bind mount needs an existing folder to cover, and unshare may be forbidden to this user,
    // so it is tried once on a command that does nothing.
    if (!fs::is_directory("/etc/systemd") || !fs::is_directory("/usr/lib/systemd") ||
        std::system("unshare --mount --propagation private true 2>/dev/null") != 0)
        GTEST_SKIP() << "no systemd folders or no mount namespace here";
    testing::TempDir dir;
    const fs::path etc = dir.path() / "etc-systemd", usr = dir.path() / "usr-lib-systemd";
    fs::create_directories(etc);
    fs::create_directories(usr / "logind.conf.d");
    // Both streams are temporaries, closed at the end of their statement, so the files are
    // complete before the harness starts.
    std::ofstream(etc / "logind.conf") << "[Login]\nIdleAction=suspend\n";
    std::ofstream(usr / "logind.conf.d/50-delay.conf") << "[Login]\nIdleActionSec=1.5h\n";
    // After the script, sh takes the next two arguments as $0 and $1, the two fixture folders.
    // shift drops $1 and does not touch $0, which leaves "$@" as the harness command itself for
    // exec.
    Harness h(dir.path(), {}, "", POS_HARNESS_EXE,
              {"unshare", "--mount", "--propagation", "private", "sh", "-c",
               R"(mount --bind "$0" /etc/systemd && mount --bind "$1" /usr/lib/systemd && shift && exec "$@")",
               etc.string(), usr.string()});
    const ojson checks = h.call("prerequisite_checks");
    // 1.5 h is 5400 s. The action comes from the main file and the delay from the drop-in, so this
    // value appears only if both are read and merged.
    EXPECT_EQ(checks["ok"][5], (ojson{{"id", "sleep"}, {"status", "warning"}, {"value", "5400"}})) << checks.dump();
    EXPECT_EQ(h.finish(), 0);
}

// Shared start of both expected files, ending right after the "log" key. It must stay above the
// two constants built from it, as they are initialised in order of definition.
const std::string kReportHead = R"({
  "generated_at": "2026-03-01T08:05:09.042Z",
  "app_version": "0.1.2",
  "os": "linux",
  "encrypted_db": true,
  "pending_ops": 0,
  "chain_head_seq": 0,
  "acked_seq": 0,
  "register_status": null,
  "last_sync_at": null,
  "server_time_offset_ms": null,
  "clock_rollback": false,
  "log": )";
const std::string kEmptyReport = kReportHead + "[]\n}";
const std::string kReportWithLog = kReportHead + R"([
    {
      "at": "2026-03-01T08:05:09.042Z",
      "level": "warn",
      "component": "printer",
      "code": "HARDWARE_ERROR",
      "detail": "matériel : imprimante [email] injoignable"
    }
  ]
})";

TEST(SupportReportFile, ExactBytesAndOneFilePerMillisecond) {
    testing::CommandFixture f;
    auto first = export_support_report(f.state());
    ASSERT_TRUE(first) << first.error().code;
    // The name is the report's time with colons and the dot turned into hyphens: 08:05:09.042Z
    // becomes 08-05-09-042Z.
    const fs::path path = f.dir().path() / "rapport-support-2026-03-01T08-05-09-042Z.json";
    EXPECT_EQ(*first, path.string());
    EXPECT_EQ(testing::read_text(path), kEmptyReport);

    {
        // The block gives the database lock back before the next export, which needs it as well.
        auto live = lock_local_db(f.state());
        ASSERT_TRUE(insert_tech_log(**live, "warn", "printer", "HARDWARE_ERROR",
                                    "matériel : imprimante caisse@boutique.dz injoignable"));
    }
    // The fixture's clock has not moved, so the second export gets the same name and replaces the
    // first file, now with the log row in it.
    EXPECT_EQ(export_support_report(f.state()).value_or(""), path.string());
    EXPECT_EQ(testing::read_text(path), kReportWithLog);
    int reports = 0;
    for (const auto& e : fs::directory_iterator(f.dir().path()))
        reports += e.path().filename().string().starts_with("rapport-support-");
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(support_report_to_json(diagnostics_report(f.state()).value()).dump(2), kReportWithLog);
}

TEST(SupportReportFile, FailuresNameNoPathAndPoisonedLocksRefuse) {
    testing::CommandFixture f;
    // One millisecond on, the name ends in 043Z; a folder already bearing that name makes the
    // write fail.
    f.clock().advance(1);
    fs::create_directory(f.dir().path() / "rapport-support-2026-03-01T08-05-09-043Z.json");
    auto blocked = export_support_report(f.state());
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().code, "LOCAL_IO_ERROR");
    ASSERT_TRUE(blocked.error().detail);
    EXPECT_EQ(blocked.error().detail->find(f.dir().path().string()), std::string::npos) << *blocked.error().detail;
    EXPECT_EQ(blocked.error().detail->find("rapport-support"), std::string::npos) << *blocked.error().detail;

    // Poisoned only now, because the blocked export above had to get past the lock to reach the
    // file system.
    testing::poison(f.state().db);
    const CmdError poisoned{"INVALID_REQUEST", "verrou de base empoisonné"};
    // The user does not exist, yet the answer is the lock's error: the lock is taken before any
    // lookup.
    EXPECT_EQ(check_pin(f.state(), "u", "1234", 5).error(), poisoned);
    EXPECT_EQ(diagnostics_report(f.state()).error(), poisoned);
    EXPECT_EQ(export_support_report(f.state()).error(), poisoned);
}

TEST(PinCommand, TrainingChecksAgainstTheLiveDatabase) {
    testing::CommandFixture f;
    {
        // The user is put in the live database only, so an "ok" during training can come from
        // nowhere else.
        auto live = lock_local_db(f.state());
        ASSERT_TRUE(apply_pull_batch(**live, {{"iam_users", {testing::user("u1", argon2_cli_hash("1234"))}}}, "c1"));
    }
    f.enter_training();
    EXPECT_EQ(check_pin(f.state(), "u1", "0000", 5).value(), (PinCheck{PinCheck::Result::Wrong, 4, 0}));
    EXPECT_EQ(check_pin(f.state(), "u1", "1234", 5).value(), (PinCheck{PinCheck::Result::Ok}));
    auto live = lock_local_db(f.state());
    // The row is still there after the successful check, since success resets it rather than
    // deleting it. Failures made in training thus count against the real operator, and the
    // training store holds no record.
    EXPECT_TRUE(get_state<Json>(**live, "pin_failures:u1").value());
    auto training = lock_training(f.state());
    EXPECT_FALSE(get_state<Json>(***training, "pin_failures:u1").value());
}

}  // namespace
}  // namespace pos
