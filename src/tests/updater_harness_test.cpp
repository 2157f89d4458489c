// check_update and install_update through the harness, as a new user meets them: an enrolled till against the fake
// back office, packages signed at test time, and the harness installed the way the till is.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "core/tests/chain_verifier.h"
#include "core/tests/fake_server/fake_server.h"
#include "src/tests/harness_client.h"
#include "src/tests/update_fixture.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
using testing::Harness;

// How a test package is signed: by the publisher, with the right comment, left whole, unless a case says otherwise.
struct Signing {
    // Null stands for the fixture's own `keys`, whose public half environment() hands to the till;
    // offer() makes that choice.
    const testing::UpdateKeys* keys = nullptr;
    // A value replaces the whole comment: "version:0.1.3" then carries no digest either. Left
    // unset, offer() works the comment out from the package it has just made.
    std::optional<std::string> comment;
    bool corrupt_after_signing = false;
};

// gtest builds this anew for each test, so every case has its own server, folder and key pairs.
// The harness is not started here: each test starts it itself, because the program and the
// environment differ between cases.
class UpdateCommands : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.running()); }

    // Without the key the variable is left out altogether, not set to nothing.
    std::vector<std::string> environment(bool with_key = true) const {
        std::vector<std::string> env = {"POS_HARNESS_SERVER_URL=" + server.base_url(),
                                        "POS_HARNESS_CA_FILE=" + server.ca_file()};
        if (with_key) env.push_back("POS_HARNESS_UPDATE_PUBKEY=" + keys.setting);
        return env;
    }
    // The data folder `home` lies beside the installation's `programs` folder, not inside it, so a
    // switch of version does not touch the till's data.
    std::unique_ptr<Harness> start(const fs::path& program = POS_HARNESS_EXE, bool with_key = true) {
        return std::make_unique<Harness>(dir.path() / "home", environment(with_key), "", program);
    }
    ojson enroll(Harness& h) {
        auto enrolled = h.call("enroll_register", {{"code", "ABCD2345"}, {"registerName", "Caisse 1"}});
        EXPECT_TRUE(enrolled.contains("ok")) << enrolled.dump();
        return enrolled["ok"];
    }

    // Offers `version` with a package of `program` (a harness build), signed as the test says.
    void offer(const std::string& version, const fs::path& program, const Signing& how = {}) {
        // make_package() uses the same file names every time, so each offer gets a numbered
        // folder; a test that offers several times would otherwise overwrite a package already
        // offered.
        const fs::path work = dir.path() / ("offer-" + std::to_string(++offers_));
        const fs::path package = testing::make_package(work, program, "pos-harness");
        // The default comment takes the SHA-256 of the whole package at this point, before any
        // corruption below, so a corrupted package differs from what was signed.
        const fs::path signature = testing::sign_package(how.keys ? *how.keys : keys, package,
                                                         how.comment.value_or(testing::signed_comment(version, package)));
        if (how.corrupt_after_signing) {
            // Flipped, not overwritten: the package differs from run to run, so a set value may be there already.
            std::vector<uint8_t> bytes = testing::read_bytes(package);
            // at() throws if the package holds 100 bytes or fewer, so a tiny package cannot pass
            // as corrupted.
            bytes.at(100) ^= 0xFF;
            testing::write_bytes(package, bytes);
        }
        // A failed ASSERT returns from offer() alone; the test that called it goes on to its own
        // checks.
        ASSERT_EQ(server.control({{"op", "update_offer"}, {"version", version}, {"notes", "Corrections"},
                                  {"package", package.string()}, {"signature", signature.string()}})["ok"],
                  true);
    }
    // Counts by the start of the target, so "/v1/updates/packages" takes in
    // "/v1/updates/packages/0" and its successors. Each comparison adds 0 or 1.
    size_t requests_to(std::string_view prefix) {
        size_t n = 0;
        for (const auto& r : server.requests()) n += r["target"].get<std::string>().starts_with(prefix);
        return n;
    }
    static ojson error_of(const ojson& answer) { return answer.contains("err") ? answer["err"] : ojson(); }

    // Asks for the chain's head just before each draft, since the draft names the sequence number
    // it expects to find there. Calls can then follow one another without the test keeping count.
    ojson record(Harness& h, const std::string& event_id, const std::string& type, const std::string& table,
                 const json& row) {
        const auto head = h.call("chain_head");
        const json draft = {{"expected_head_seq", head["ok"]["seq"]}, {"event_id", event_id}, {"type", type},
                            {"schema_version", 1}, {"user_id", "user-1"}, {"payload", {{"id", row["id"]}}},
                            {"projections", {{{"table", table}, {"row", row}}}}};
        auto recorded = h.call("record_event", {{"draft", draft}});
        EXPECT_TRUE(recorded.contains("ok")) << recorded.dump();
        return recorded;
    }
    // The id cs-1 is fixed because close_session() refers to it.
    void open_session(Harness& h) {
        record(h, "ev-open", "sales.cash_session.opened", "sales_cash_sessions",
               {{"id", "cs-1"}, {"cashier_user_id", "user-1"}, {"opening_float_cents", 500000}});
    }
    // Names session cs-1, so open_session() has to come first. The declared 500000 cents equal the
    // opening float.
    void close_session(Harness& h) {
        record(h, "ev-close", "sales.cash_session.closed", "sales_cash_session_closes",
               {{"id", "csc-1"}, {"cash_session_id", "cs-1"}, {"declared_cents", 500000}, {"blind", 0}});
    }

    // The one code the server knows is the one enroll() sends; the two have to change together.
    testing::FakeServer server{{.codes = {"ABCD2345"}}};
    testing::TempDir dir;
    // Members are built in the order they are declared: `dir` has to stand above the keys, which
    // are written beneath it.
    testing::UpdateKeys keys = testing::make_update_keys(dir.path() / "publisher");
    // A pair the till is not told about. It needs its own folder, because make_update_keys() uses
    // fixed file names and overwrites what is there.
    testing::UpdateKeys other_keys = testing::make_update_keys(dir.path() / "other");
    int offers_ = 0;
};

TEST_F(UpdateCommands, AnUnenrolledTillAsksNothing) {
    auto h = start();
    for (const char* command : {"check_update", "install_update"})
        EXPECT_EQ(error_of(h->call(command))["code"], "REGISTER_NOT_ENROLLED") << command;
    // Counts every request since the server started, so starting the harness must not have
    // contacted it either.
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(UpdateCommands, NothingNewerIsNullFromBoth) {
    auto h = start();
    enroll(*h);
    // The first round makes no offer at all. The others offer the version already running, 0.1.2,
    // and then two older ones, which must not be taken as updates.
    const std::vector<std::optional<std::string>> offers = {std::nullopt, "0.1.2", "0.1.1", "0.0.9"};
    for (const auto& version : offers) {
        if (version) offer(*version, POS_HARNESS_EXE);
        // call_raw() compares the answer's exact text, so a missing member or an empty object
        // would not pass for null.
        for (const char* command : {"check_update", "install_update"})
            EXPECT_EQ(h->call_raw(command), R"({"ok":null})") << command << " " << version.value_or("204");
    }
    // Four rounds of two commands make 8 checks: install_update asks the server itself and does
    // not rely on an earlier check_update. No round gets as far as a download.
    EXPECT_EQ(requests_to("/v1/devices/updates"), 8u);
    EXPECT_EQ(requests_to("/v1/updates/packages"), 0u);
}

TEST_F(UpdateCommands, ABuildWithoutAnUpdateKeyRefusesToCheck) {
    auto h = start(POS_HARNESS_EXE, false);
    enroll(*h);
    // A newer version really is on offer, so the refusal below cannot be mistaken for there being
    // nothing to install.
    offer(POS_NEXT_VERSION, POS_HARNESS_NEXT_EXE);
    for (const char* command : {"check_update", "install_update"}) {
        const auto err = error_of(h->call(command));
        EXPECT_EQ(err["code"], "UPDATE_CONFIG") << command;
        EXPECT_EQ(err["detail"], "clé publique de mise à jour absente de cette version") << command;
    }
    // The missing key is noticed before the server is asked, not when a signature has to be
    // verified.
    EXPECT_EQ(requests_to("/v1/devices/updates"), 0u);
}

TEST_F(UpdateCommands, AnOpenCashSessionLetsTheCheckReportButBlocksTheInstall) {
    auto h = start();
    enroll(*h);
    offer(POS_NEXT_VERSION, POS_HARNESS_NEXT_EXE);
    open_session(*h);
    // The open session does not hide the update: version and notes are reported as usual, and only
    // can_install_now turns false.
    EXPECT_EQ(h->call_raw("check_update"), std::string(R"({"ok":{"version":")") + POS_NEXT_VERSION +
                                               R"(","notes":"Corrections","can_install_now":false}})");
    // Taken after check_update, whose own request must not count against the install.
    const size_t asked = server.requests().size();
    EXPECT_EQ(h->call_raw("install_update"), R"({"err":{"code":"UPDATE_SESSION_OPEN","detail":null}})");
    EXPECT_EQ(server.requests().size(), asked);  // refused before any request

    close_session(*h);
    // The same offer becomes installable once the session is closed, without a restart or a new
    // offer.
    EXPECT_EQ(h->call("check_update")["ok"]["can_install_now"], true);
}

TEST_F(UpdateCommands, FromTheBuildFolderTheInstallSaysItIsNotInstalled) {
    // start() runs the harness from where it was built, with no version folder or `current` link
    // around it.
    auto h = start();
    enroll(*h);
    offer(POS_NEXT_VERSION, POS_HARNESS_NEXT_EXE);
    const auto err = error_of(h->call("install_update"));
    EXPECT_EQ(err["code"], "UPDATE_SIGNATURE_OR_INSTALL_FAILED");
    EXPECT_NE(err["detail"].get<std::string>().find("programme non installé"), std::string::npos) << err.dump();
    // The place of the program is judged before the download, so a refusal costs no package
    // transfer.
    EXPECT_EQ(requests_to("/v1/updates/packages"), 0u);
    EXPECT_EQ(h->call("app_info")["ok"]["version"], "0.1.2");
}

// The harness installed by the install script, as the till is on a shop's machine.
class InstalledUpdate : public UpdateCommands {
protected:
    void SetUp() override {
        UpdateCommands::SetUp();
        installed = testing::install_program(root(), POS_HARNESS_EXE, "0.1.2");
        // install_program() answers a path without looking whether the file is there, so a script
        // that installed nothing is caught here.
        ASSERT_TRUE(fs::is_regular_file(installed));
    }
    fs::path root() const { return dir.path() / "programs"; }
    // Reads the link's own text without following it. Comparing with "0.1.2" therefore also
    // demands a link relative to the root, not an absolute path.
    std::string current() const { return fs::read_symlink(root() / "current").string(); }

    // Goes through the version's folder, not through `current`, so it still names the 0.1.2
    // program after the link has switched.
    fs::path installed;
};

TEST_F(InstalledUpdate, BadPackagesAreRefusedAndNothingOfThemIsLeftExecutable) {
    // Started through the `current` link, while the program itself lies in the folder 0.1.2.
    auto h = start(root() / "current" / "pos-harness");
    enroll(*h);
    struct Bad { const char* why; Signing how; const char* says; };
    const Bad bad[] = {
        {"corrupted package", {.corrupt_after_signing = true}, "signature du paquet invalide"},
        {"signed by another key", {.keys = &other_keys}, "autre clé"},
        {"signed comment names another version", {.comment = "version:0.1.3"}, "version 0.1.3, pas de la version"},
    };
    // One running harness goes through all the refusals, so each case also shows that the one
    // before left it able to try again.
    for (const auto& b : bad) {
        offer(POS_NEXT_VERSION, POS_HARNESS_NEXT_EXE, b.how);
        const auto err = error_of(h->call("install_update"));
        EXPECT_EQ(err["code"], "UPDATE_SIGNATURE_OR_INSTALL_FAILED") << b.why;
        EXPECT_NE(err["detail"].get<std::string>().find(b.says), std::string::npos) << b.why << ": " << err.dump();
        // Only the folder of the running version may hold executables. The walk does not follow
        // the `current` link, so that folder is not entered a second time under another name.
        EXPECT_EQ(testing::executables_outside(root(), root() / "0.1.2"), std::vector<fs::path>{}) << b.why;
        EXPECT_FALSE(fs::exists(root() / POS_NEXT_VERSION)) << b.why;
        EXPECT_EQ(testing::leftovers_in(root()), std::vector<fs::path>{}) << b.why;
        EXPECT_EQ(current(), "0.1.2") << b.why;
        EXPECT_EQ(h->call("app_info")["ok"]["version"], "0.1.2") << b.why;  // the till keeps answering
    }
    // One download for each case: the refusals come from examining the package, and an earlier
    // failure does not stop the next attempt from fetching it.
    EXPECT_EQ(requests_to("/v1/updates/packages"), 3u);
}

// A back office that trickles its answers holds neither command beyond its deadline; nothing of a cut download stays.
TEST_F(InstalledUpdate, ATricklingServerEndsTheCheckAndTheDownloadAtTheirDeadlines) {
    // start() has no place for an extra variable, so this test builds its harness directly, on the
    // same home folder.
    std::vector<std::string> env = environment();
    env.push_back("POS_HARNESS_EXCHANGE_DEADLINE_S=3");
    Harness h(dir.path() / "home", env, "", root() / "current" / "pos-harness");
    enroll(h);
    offer(POS_NEXT_VERSION, POS_HARNESS_NEXT_EXE);
    struct Case { const char* command; const char* path; const char* code; };
    const Case cases[] = {
        {"check_update", "/v1/devices/updates", "UPDATE_CHECK_FAILED"},
        {"install_update", "/v1/updates/packages/0", "UPDATE_SIGNATURE_OR_INSTALL_FAILED"},
    };
    for (const auto& c : cases) {
        // With a piece arriving every 200 ms the connection is never idle for long, so a limit on
        // silence would not end it; a limit on the whole exchange has to.
        ASSERT_EQ(server.control({{"op", "respond"}, {"path", c.path}, {"trickle_ms", 200}})["ok"], true);
        const auto started = std::chrono::steady_clock::now();
        const auto err = error_of(h.call(c.command));
        // A loose bound that rules out a much longer wait; the detail checked below shows that the
        // 3 s deadline is what ended the call.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(12)) << c.command;
        EXPECT_EQ(err["code"], c.code) << c.command;
        EXPECT_NE(err["detail"].get<std::string>().find("délai de l'échange dépassé (3 s)"), std::string::npos)
            << err.dump();
    }
    EXPECT_EQ(testing::executables_outside(root(), root() / "0.1.2"), std::vector<fs::path>{});
    EXPECT_EQ(testing::leftovers_in(root()), std::vector<fs::path>{});
    EXPECT_EQ(current(), "0.1.2");
}

TEST_F(InstalledUpdate, AGoodPackageRestartsIntoTheNewVersionOnTheSameData) {
    auto h = start(root() / "current" / "pos-harness");
    const ojson identity = enroll(*h);
    open_session(*h);
    close_session(*h);
    // Kept from before the update, to be compared with what the new version answers.
    const auto head = h->call("chain_head");
    offer(POS_NEXT_VERSION, POS_HARNESS_NEXT_EXE);

    // Sent and read in two steps because a successful install answers with a "restart" line naming
    // the new program, not with "ok" or "err".
    h->send("install_update");
    EXPECT_EQ(h->read_line(), json({{"restart", (root() / POS_NEXT_VERSION / "pos-harness").string()}}).dump());
    // The same Harness object goes on talking, now to the new version, and finds the till still
    // enrolled.
    const auto info = h->call("app_info");
    EXPECT_EQ(info["ok"]["version"], POS_NEXT_VERSION) << info.dump();
    EXPECT_EQ(info["ok"]["enrolled"], true);
    EXPECT_EQ(current(), POS_NEXT_VERSION);
    EXPECT_TRUE(fs::is_regular_file(installed));  // the old version to fall back to
    EXPECT_EQ(testing::leftovers_in(root()), std::vector<fs::path>{});

    // Sequence number and hash both match, so the restart neither added an event nor lost one.
    EXPECT_EQ(h->call("chain_head"), head);
    // The order matters twice: rows by seq, as the chain links them, and columns as OutboxRow
    // takes them by position below.
    const auto outbox = h->call("query", {{"sql", "SELECT seq, event_id, type, device_time, envelope, prev_hash, "
                                                  "hash, signature FROM local_outbox ORDER BY seq"},
                                          {"params", json::array()}});
    std::vector<verifier::OutboxRow> rows;
    for (const auto& r : outbox["ok"]["rows"])
        rows.push_back({r[0].get<int64_t>(), r[1], r[2], r[3], r[4], r[5], r[6], r[7]});
    // The opening and the closing of the session. Without this count, an outbox that lost rows
    // would first show up as a less telling chain error.
    ASSERT_EQ(rows.size(), 2u) << outbox.dump();
    // Tenant, register and public key come from the enrolment answered by the old version, so the
    // chain is checked against the identity held before the update.
    const verifier::RegisterKeys register_keys{"quillabrook-genesis-v1", identity["tenant_id"], identity["register_id"],
                                               identity["public_key_b64"]};
    EXPECT_EQ(verifier::verify_chain(rows, register_keys,
                                     verifier::Head{head["ok"]["seq"].get<int64_t>(), head["ok"]["hash"]}),
              std::nullopt);
    EXPECT_EQ(h->finish(), 0);
}

}  // namespace
}  // namespace pos
