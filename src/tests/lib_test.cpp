// Starts of the real till: second starts against a first instance in this process, with the machine kept busy, and a
// start that finds no display.
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "build_config.h"
#include "core/src/winsys.h"
#include "core/tests/test_util.h"

namespace pos {
namespace {

namespace fs = std::filesystem;

TEST(SingleInstance, EverySecondStartExitsZeroUnderLoad) {
    testing::TempDir dir;
    const fs::path runtime = dir / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    auto first = winsys::SingleInstance::claim(build_config::app_identifier);
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_EQ(first->role(), winsys::SingleInstance::Role::First);

    std::atomic<bool> stop{false};
    std::atomic<int> handed_over{0};
    std::thread listener([&] {
        while (!stop) {
            pollfd p{first->listen_fd(), POLLIN, 0};
            if (poll(&p, 1, 50) > 0 && first->accept_hand_over()) ++handed_over;
        }
    });
    std::vector<std::thread> burners;
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
        burners.emplace_back([&] {
            while (!stop) {
                volatile unsigned x = 0;
                for (int k = 0; k < 100000; ++k) x = x + k;
            }
        });

    constexpr int kStarts = 60;
    constexpr int kAtOnce = 12;
    std::vector<int> statuses;
    testing::ChildEnvironment env({"LOCALAPPDATA=" + (dir / "local").string(),
                                   "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                   "XDG_RUNTIME_DIR=" + runtime.string()});
    for (int done = 0; done < kStarts; done += kAtOnce) {
        std::vector<pid_t> pids;
        for (int i = 0; i < kAtOnce; ++i) {
            char exe[] = POS_TILL_EXE;
            char* argv[] = {exe, nullptr};
            pid_t pid = -1;
            ASSERT_EQ(posix_spawn(&pid, exe, nullptr, nullptr, argv, env.envp()), 0);
            pids.push_back(pid);
        }
        for (pid_t pid : pids) {
            int status = 0;
            waitpid(pid, &status, 0);
            statuses.push_back(status);
        }
    }
    // The listener takes the last hand-overs that are still queued.
    for (int i = 0; i < 100 && handed_over < kStarts; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    listener.join();
    for (auto& b : burners) b.join();

    for (size_t i = 0; i < statuses.size(); ++i) {
        EXPECT_TRUE(WIFEXITED(statuses[i]) && WEXITSTATUS(statuses[i]) == 0)
            << "start " << i << ": " << (WIFSIGNALED(statuses[i]) ? "signal " : "status ")
            << (WIFSIGNALED(statuses[i]) ? WTERMSIG(statuses[i]) : WEXITSTATUS(statuses[i]));
    }
    EXPECT_EQ(handed_over, kStarts);
    EXPECT_FALSE(fs::exists(dir / "local" / "Quillabrook"));  // no second start touched the data folder
}

// A technician who starts the till from a terminal without a display learns why it stopped, and so does a script.
TEST(TillStart, WithoutADisplayItFailsAndSaysWhyOnStandardError) {
    testing::TempDir dir;
    const fs::path runtime = dir / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const auto ran = winsys::run_program(
        "env", {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "LOCALAPPDATA=" + (dir / "local").string(),
                "XDG_CONFIG_HOME=" + (dir / "config").string(), "XDG_RUNTIME_DIR=" + runtime.string(), POS_TILL_EXE},
        std::nullopt, std::chrono::seconds(30));
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->exit_code, 1);
    const std::string why = "échec du démarrage de la caisse : impossible d'ouvrir l'affichage graphique";
    EXPECT_NE(ran->err.find(why + "\n"), std::string::npos) << ran->err;
    EXPECT_NE(testing::read_text(dir / "local" / "Quillabrook" / "logs" / "darude.log").find(why), std::string::npos);

    // Set-up's own failures, told in the message box, are told there too.
    const auto set_up = winsys::run_program(POS_HARNESS_EXE, {"--no-data-folder"}, std::nullopt, std::chrono::seconds(30));
    ASSERT_TRUE(set_up);
    EXPECT_EQ(set_up->exit_code, 1);
    EXPECT_NE(set_up->err.find("échec du démarrage de la caisse : INVALID_REQUEST (LOCALAPPDATA introuvable)\n"),
              std::string::npos)
        << set_up->err;
}

}  // namespace
}  // namespace pos
