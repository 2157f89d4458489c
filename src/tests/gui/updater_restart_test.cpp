// The real till, installed by the install script, updates itself from the fake back office and restarts into the
// new version: the new program holds the single instance and works on the same data.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/tests/fake_server/fake_server.h"
#include "src/tests/harness_client.h"
#include "src/tests/update_fixture.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

using pos::testing::wait_for;

TEST(TillUpdate, TheInstalledTillRestartsIntoTheNewVersionAndKeepsTheSingleInstance) {
    pos::testing::FakeServer server{{.codes = {"ABCD2345"}}};
    ASSERT_TRUE(server.running());
    pos::testing::TempDir dir;
    fs::create_directories(dir / "runtime");
    fs::permissions(dir / "runtime", fs::perms::owner_all);
    const auto keys = pos::testing::make_update_keys(dir / "publisher");
    const fs::path root = dir / "programs";
    const fs::path old_program = pos::testing::install_program(root, POS_TESTBED_EXE, "0.1.2");
    ASSERT_EQ(old_program.filename(), "quillabrook-caisse");

    const std::vector<std::string> env = {
        "LOCALAPPDATA=" + dir.path().string(), "XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
        "POS_HARNESS_SERVER_URL=" + server.base_url(), "POS_HARNESS_CA_FILE=" + server.ca_file(),
        "POS_HARNESS_UPDATE_PUBKEY=" + keys.setting};
    const fs::path launcher = root / "current" / "quillabrook-caisse";
    pos::testing::Harness till(dir.path(), env, "", launcher);
    const fs::path socket = dir / "runtime" / "dz.quillabrook.caisse.sock";
    ASSERT_TRUE(wait_for([&] { return fs::exists(socket); }, std::chrono::seconds(30)));

    // A second start while the till runs hands over to it and ends.
    const auto second_start_hands_over = [&] {
        pos::testing::ChildEnvironment child_env(
            {env[0], env[1], "XDG_CONFIG_HOME=" + (dir / "config").string()});
        std::string exe = launcher.string();
        char* argv[] = {exe.data(), nullptr};
        pid_t pid = -1;
        if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, child_env.envp()) != 0) return false;
        int status = -1;
        const bool ended = wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(20));
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    EXPECT_TRUE(second_start_hands_over());

    const auto enrolled = till.call("enroll_register", {{"code", "ABCD2345"}, {"registerName", "Caisse 1"}});
    ASSERT_TRUE(enrolled.contains("ok")) << enrolled.dump();
    const auto head = till.call("chain_head");

    const fs::path package = pos::testing::make_package(dir / "next", POS_TESTBED_NEXT_EXE, "quillabrook-caisse");
    const fs::path signature =
        pos::testing::sign_package(keys, package, pos::testing::signed_comment(POS_NEXT_VERSION, package));
    ASSERT_EQ(server.control({{"op", "update_offer"}, {"version", POS_NEXT_VERSION}, {"notes", nullptr},
                              {"package", package.string()}, {"signature", signature.string()}})["ok"],
              true);
    EXPECT_EQ(till.call_raw("check_update"),
              std::string(R"({"ok":{"version":")") + POS_NEXT_VERSION + R"(","notes":null,"can_install_now":true}})");

    // The answer of install_update never comes: the new version starts in its place.
    till.send("install_update");
    const fs::path log = dir / "Quillabrook" / "logs" / "darude.log";
    const std::string new_start = std::string(" INFO  quillabrook_pos démarrage de la caisse ") + POS_NEXT_VERSION + "\n";
    ASSERT_TRUE(wait_for([&] { return pos::testing::read_text(log).find(new_start) != std::string::npos; },
                           std::chrono::seconds(60)))
        << pos::testing::read_text(log);
    ASSERT_TRUE(wait_for([&] { return fs::exists(socket); }, std::chrono::seconds(30)));

    const auto info = till.call("app_info");
    EXPECT_EQ(info["ok"]["version"], POS_NEXT_VERSION) << info.dump();
    EXPECT_EQ(info["ok"]["enrolled"], true);
    EXPECT_EQ(till.call("chain_head"), head);
    EXPECT_EQ(fs::read_symlink(root / "current"), POS_NEXT_VERSION);
    EXPECT_TRUE(fs::is_regular_file(old_program));
    EXPECT_TRUE(second_start_hands_over());  // the new program holds the single instance

    const std::string text = pos::testing::read_text(log);
    EXPECT_NE(text.find(std::string("mise à jour ") + POS_NEXT_VERSION + " installée, redémarrage"), std::string::npos);
    EXPECT_EQ(till.finish(), 0);
}

}  // namespace
