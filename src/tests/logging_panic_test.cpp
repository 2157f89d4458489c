// The panic hook: each fault runs in a child process, which installs the real logger and panic hook and then dies.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "core/tests/test_util.h"
#include "src/logging.h"

namespace pos {
namespace {

namespace fs = std::filesystem;

size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

void throw_on_thread() {
    std::thread([] { throw std::runtime_error("tiroir bloqué"); }).join();
}
void segfault_on_thread() {
    std::thread([] {
        volatile int* p = nullptr;
        *p = 1;
    }).join();
}
void terminate_on_main() { std::terminate(); }
void abort_on_main() { std::abort(); }

TEST(PanicHook, EveryFaultLeavesExactlyOneRecord) {
    // The children need a process whose logger is still to be installed.
    if (logger_installed()) GTEST_SKIP() << "a logger is already installed in this process";
    struct Case { const char* name; void (*fault)(); const char* detail; };
    const Case cases[] = {
        {"exception on a thread", throw_on_thread, "std::runtime_error\ntiroir bloqué"},
        {"segfault on a thread", segfault_on_thread, "signal SIGSEGV"},
        {"std::terminate", terminate_on_main, "std::terminate"},
        {"abort", abort_on_main, "signal SIGABRT"},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        const fs::path log = dir / "darude.log";
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (!install_logger(log)) _exit(2);
            install_panic_hook();
            c.fault();
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << c.name;  // the previous handler still ends the process
        const std::string text = testing::read_text(log);
        EXPECT_EQ(count(text, "arrêt brutal (panique) : "), 1u) << c.name << "\n" << text;
        EXPECT_NE(text.find(" ERROR quillabrook_pos arrêt brutal (panique) : "), std::string::npos) << c.name;
        EXPECT_NE(text.find(c.detail), std::string::npos) << c.name << "\n" << text;
    }
}

}  // namespace
}  // namespace pos
