// The two update commands in process against the fake back office: the signed request, the wake-up, the failures.
#include <gtest/gtest.h>

#include <fstream>

#include "core/tests/fake_server/fake_server.h"
#include "core/tests/store_fixture.h"
#include "src/enroll.h"
#include "src/tests/quiet_app.h"
#include "src/state.h"
#include "src/tests/update_fixture.h"
#include "src/updater.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::TempDir;

// An in-process till enrolled with the fake back office, which checks every update request's signature.
class UpdateRun : public ::testing::Test {
protected:
    UpdateRun()
        : vault(std::make_shared<UserKeyProtector>(
              winsys::UserKeyScope{dir.path() / "vault-master.key", "test-machine", ::getuid()})),
          state(DataPaths{dir.path(), dir.path() / "keys", dir.path() / "backups", dir.path() / "pos.db",
                          dir.path() / "training.db", dir.path() / "printer.bin"},
                "0.1.2", "Debian 12", vault, system_clock(), open_live(), testing::fixture_db_key()) {
        state.server = {.base_url = server.base_url(), .transport = {.extra_ca_file = server.ca_file()},
                        .update_pubkey = keys.setting};
    }

    LocalStore open_live() {
        auto db = open_encrypted_db(dir.path() / "pos.db", testing::fixture_db_key());
        EXPECT_TRUE(db) << db.error().message();
        LocalStore store(std::move(*db), system_clock());
        EXPECT_TRUE(run_migrations(store, std::nullopt, format_timestamp(system_clock()->now_ms())));
        return store;
    }
    void enroll() {
        auto identity = run_enroll_register(state, "ABCD2345", "Caisse 1", state.server);
        ASSERT_TRUE(identity) << identity.error().message();
    }
    void offer(const std::string& version) {
        const fs::path package = dir.path() / "offered.tar.gz";
        std::ofstream(package) << "bytes";
        const fs::path signature = testing::sign_package(keys, package, testing::signed_comment(version, package));
        ASSERT_EQ(server.control({{"op", "update_offer"}, {"version", version}, {"notes", "Corrections"},
                                  {"package", package.string()}, {"signature", signature.string()}})["ok"],
                  true);
    }
    bool take_wake_flag() {
        auto flag = state.sync.sync_trigger->requested.lock();
        return flag && std::exchange(**flag, false);
    }
    // The update requests the server saw, each with the status it answered (200 only after its signature passed).
    std::vector<json> update_requests() {
        std::vector<json> seen;
        for (const auto& r : server.requests())
            if (r["target"].get<std::string>().starts_with("/v1/devices/updates")) seen.push_back(r);
        return seen;
    }

    testing::FakeServer server{{.codes = {"ABCD2345"}}};
    TempDir dir;
    testing::UpdateKeys keys = testing::make_update_keys(dir.path() / "publisher");
    std::shared_ptr<UserKeyProtector> vault;
    AppState state;
};

TEST_F(UpdateRun, TheRequestGoesSignedToTheBuildsServerWhateverTheIdentitySays) {
    ASSERT_TRUE(server.running());
    enroll();
    {
        auto live = lock_local_db(state);
        Identity moved = *require_identity(**live);
        moved.api_base_url = "https://127.0.0.1:9";  // nothing listens there
        ASSERT_TRUE(set_state(**live, "identity", moved));
    }
    offer(POS_NEXT_VERSION);
    auto info = run_check_update(state);
    ASSERT_TRUE(info) << info.error().code << " " << info.error().detail.value_or("");
    ASSERT_TRUE(*info);
    EXPECT_EQ(update_info_to_json(**info).dump(), std::string(R"({"version":")") + POS_NEXT_VERSION +
                                                       R"(","notes":"Corrections","can_install_now":true})");

    const auto requests = update_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["target"], "/v1/devices/updates?target=linux-x86_64&current=0.1.2");
    EXPECT_EQ(requests[0]["status"], 200);
    std::vector<std::string> names;
    for (const auto& [name, value] : requests[0]["headers"].get<std::vector<std::pair<std::string, std::string>>>())
        if (name.starts_with("x-")) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"x-register-id", "x-tenant-id", "x-timestamp", "x-signature",
                                               "x-app-version"}));
}

TEST_F(UpdateRun, WithEventsPendingInstallWakesTheSyncThreadAndGoesOn) {
    ASSERT_TRUE(server.running());
    enroll();
    take_wake_flag();
    // Nothing newer on offer: the install answers null, and with nothing pending leaves the sync thread alone.
    testing::QuietApp app;
    ASSERT_TRUE(run_install_update(state, app));
    EXPECT_FALSE(take_wake_flag());

    auto key = device_signing_key(state);
    ASSERT_TRUE(key);
    for (int i = 0; i < 12; ++i) {
        auto live = lock_local_db(state);
        ASSERT_TRUE(append_event(**live, **key, testing::sale_draft(i, "ev-" + std::to_string(i), 1)));
    }
    auto installed = run_install_update(state, app);
    ASSERT_TRUE(installed) << installed.error().code;
    EXPECT_TRUE(take_wake_flag());
    EXPECT_EQ(update_requests().size(), 2u);  // it went on to the check without waiting for a push
    EXPECT_EQ(app.restarts, 0);
}

TEST_F(UpdateRun, ConfigurationAndCheckFailuresHaveTheirCodes) {
    ASSERT_TRUE(server.running());
    enroll();
    struct Case { const char* why; std::function<void()> arrange; const char* code; const char* says; };
    const Case cases[] = {
        {"no key in this build", [&] { state.server.update_pubkey = ""; }, "UPDATE_CONFIG", "absente"},
        {"base URL not https", [&] { state.server.base_url = "http://127.0.0.1:1"; }, "UPDATE_CONFIG", "https"},
        {"server unreachable", [&] { state.server.base_url = "https://127.0.0.1:9"; }, "UPDATE_CHECK_FAILED",
         "réseau"},
        {"server refuses", [&] {
             server.control({{"op", "respond"}, {"path", "/v1/devices/updates"}, {"status", 503}, {"code", "DOWN"}});
         }, "UPDATE_CHECK_FAILED", "503 DOWN"},
        {"offered version unreadable", [&] { offer("0.2-beta"); }, "UPDATE_CHECK_FAILED", "0.2-beta"},
    };
    const ServerSettings settings = state.server;
    for (const auto& c : cases) {
        state.server = settings;
        c.arrange();
        auto info = run_check_update(state);
        ASSERT_FALSE(info) << c.why;
        EXPECT_EQ(info.error().code, c.code) << c.why;
        EXPECT_NE(info.error().detail.value_or("").find(c.says), std::string::npos)
            << c.why << ": " << info.error().detail.value_or("");
    }
}

}  // namespace
}  // namespace pos
