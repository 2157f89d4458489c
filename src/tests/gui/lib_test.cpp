// The real till program, started as a user would, in private folders.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "core/tests/test_util.h"

namespace {

namespace fs = std::filesystem;

struct Sandbox {
    fs::path dir;
    Sandbox() {
        char tmpl[] = "/tmp/pos-till-XXXXXX";
        dir = mkdtemp(tmpl);
        for (const char* sub : {"local", "config", "runtime"}) fs::create_directories(dir / sub);
        fs::permissions(dir / "runtime", fs::perms::owner_all);
    }
    ~Sandbox() { fs::remove_all(dir); }

    pid_t start() const {
        pos::testing::ChildEnvironment env({"LOCALAPPDATA=" + (dir / "local").string(),
                                       "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                       "XDG_RUNTIME_DIR=" + (dir / "runtime").string()});
        char exe[] = POS_TILL_EXE;
        char* argv[] = {exe, nullptr};
        pid_t pid = -1;
        posix_spawn(&pid, exe, nullptr, nullptr, argv, env.envp());
        return pid;
    }
    fs::path log() const { return dir / "local" / "Quillabrook" / "logs" / "darude.log"; }
};

std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

using pos::testing::wait_for;

bool exited(pid_t pid, int& status) { return waitpid(pid, &status, WNOHANG) == pid; }

TEST(TillProcess, FirstStartLogsAndASecondStartHandsOver) {
    Sandbox box;
    const pid_t first = box.start();
    ASSERT_GT(first, 0);
    // The socket is claimed before the log is opened: wait for both.
    ASSERT_TRUE(wait_for([&] { return fs::exists(box.dir / "runtime" / "dz.quillabrook.caisse.sock") &&
                                      read_file(box.log()).find("démarrage de la caisse") != std::string::npos; },
                         std::chrono::seconds(20)));
    const std::string log = read_file(box.log());
    EXPECT_TRUE(fs::is_directory(box.dir / "local" / "Quillabrook"));
    EXPECT_NE(log.find(" INFO  quillabrook_pos démarrage de la caisse 0.1.2\n"), std::string::npos) << log;
    const auto stamp = fs::last_write_time(box.log());

    const pid_t second = box.start();
    int status = -1;
    ASSERT_TRUE(wait_for([&] { return exited(second, status); }, std::chrono::seconds(10)));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(box.log()), log);  // the second start wrote nothing
    EXPECT_EQ(fs::last_write_time(box.log()), stamp);

    int first_status = 0;
    EXPECT_FALSE(exited(first, first_status));  // the first keeps running
    kill(first, SIGTERM);
    waitpid(first, &first_status, 0);
}

}  // namespace

namespace {

std::string run_capture(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

TEST(TillProcess, SetUpFailureShowsTheReportAndExitsWithOne) {
    Sandbox box;
    const fs::path keys = box.dir / "local" / "Quillabrook" / "keys";
    fs::create_directories(keys);
    std::ofstream(keys / "db.key.dpapi") << "not a sealed key";
    const pid_t till = box.start();
    ASSERT_GT(till, 0);
    std::string dialog;
    ASSERT_TRUE(wait_for(
        [&] {
            dialog = run_capture("xdotool search --onlyvisible --name '^Quillabrook Zozeze$' 2>/dev/null | tail -n 1");
            return !dialog.empty() && fs::exists(box.log()) &&
                   read_file(box.log()).find("échec du démarrage") != std::string::npos;
        },
        std::chrono::seconds(20)));
    const std::string log = read_file(box.log());
    EXPECT_NE(log.find(" ERROR quillabrook_pos::startup échec du démarrage de la caisse : KEY_VAULT_ERROR (coffre de clés"),
              std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(box.dir / "local" / "Quillabrook" / "pos.db"));  // nothing written past the failure

    // The main window may still be mapped for a moment after it was asked to hide: look again on every try and
    // press Return in each visible window of that title.
    int status = 0;
    ASSERT_TRUE(wait_for(
        [&] {
            run_capture("for w in $(xdotool search --onlyvisible --name '^Quillabrook Zozeze$' 2>/dev/null); do "
                        "timeout 5 xdotool windowfocus $w key Return; done 2>/dev/null");
            return exited(till, status);
        },
        std::chrono::seconds(30)));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
