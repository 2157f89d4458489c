// Starts a private Xvfb for the whole run, so these tests never need (or touch) a real display.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
pid_t g_xvfb = -1;

bool start_xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    g_xvfb = fork();
    if (g_xvfb == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive a crashed test run
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        freopen("/dev/null", "w", stderr);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1366x768x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char buf[32] = {};
    const ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    if (n <= 0) return false;
    const std::string display = ":" + std::string(buf, static_cast<size_t>(n) - (buf[n - 1] == '\n'));
    setenv("DISPLAY", display.c_str(), 1);
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!start_xvfb()) {
        std::fprintf(stderr, "Xvfb could not start\n");
        return 1;
    }
    const int rc = RUN_ALL_TESTS();
    kill(g_xvfb, SIGTERM);
    waitpid(g_xvfb, nullptr, 0);
    return rc;
}
