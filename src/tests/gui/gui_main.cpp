// Starts a private Xvfb for the whole run, so these tests never need (or touch) a real display.
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {
pid_t g_xvfb = -1;

bool accepts_connections(const std::string& socket_path);

bool start_xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    g_xvfb = fork();
    if (g_xvfb == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive a crashed test run
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        if (!freopen("/tmp/pos-gui-tests-xvfb.log", "w", stderr)) _exit(127);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1366x768x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char buf[32] = {};
    const ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    if (n <= 0) return false;
    const std::string number(buf, static_cast<size_t>(n) - (buf[n - 1] == '\n'));
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return accepts_connections("/tmp/.X11-unix/X" + number);
}

// The server has announced its display; make sure it really answers before any test relies on it.
bool accepts_connections(const std::string& socket_path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

void stop_xvfb() {
    if (g_xvfb <= 0) return;
    kill(g_xvfb, SIGTERM);
    waitpid(g_xvfb, nullptr, 0);
    g_xvfb = -1;
}
}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        started = start_xvfb();
        if (!started) stop_xvfb();
    }
    if (!started) {
        std::fprintf(stderr, "Xvfb could not start (see /tmp/pos-gui-tests-xvfb.log)\n");
        return 1;
    }
    const int rc = RUN_ALL_TESTS();
    stop_xvfb();
    return rc;
}
