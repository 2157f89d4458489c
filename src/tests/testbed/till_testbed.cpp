// The till itself, its window and its start, as a test build: the command lines of the harness arrive on standard
// input and their answers leave on standard output, and the POS_HARNESS_ variables point it at a test server. The
// end of the input ends it. Built twice, with the build's version and with a later one, for the update tests.
//
// For the desktop test bed it also has a driver socket: a test connects to
// $XDG_RUNTIME_DIR/quillabrook-test-driver.sock, sends the body of an async function on one line, and reads back
// one line: {"ok": its result as JSON} or {"err": the failure's text}; a line beginning "@LABEL " runs in the window
// LABEL instead of the main one. The pages' console goes to standard error.
// Only this test build has the socket; the till itself never does.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "src/commands.h"
#include "src/lib.h"
#include "src/shell.h"
#include "src/tests/harness/command_lines.h"

namespace {

std::string read_line(int fd) {
    std::string line;
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

void answer(int fd, const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    close(fd);
}

bool same_user(int fd) {
    ucred peer{};
    socklen_t len = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == getuid();
}

void serve_driver(pos::Shell& shell) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime) return;
    const std::string path = std::string(runtime) + "/quillabrook-test-driver.sock";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return;
    path.copy(addr.sun_path, path.size());
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    unlink(path.c_str());
    const mode_t old = umask(0077);
    const bool bound = bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    umask(old);
    if (!bound || listen(listener, 4) != 0) return;
    shell.watch_fd(listener, [listener, &shell] {
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        if (!same_user(client)) return (void)close(client);
        timeval limit{2, 0};
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string line = read_line(client);
        std::string label = "main";
        if (line.starts_with('@')) {
            const size_t blank = line.find(' ');
            label = line.substr(1, blank == std::string::npos ? std::string::npos : blank - 1);
            line.erase(0, blank == std::string::npos ? line.size() : blank + 1);
        }
        shell.evaluate(label, line, [client](bool ok, const std::string& text) {
            answer(client, ok ? "{\"ok\":" + text + "}" : nlohmann::json{{"err", text}}.dump());
        });
    });
}

}  // namespace

int main() {
    pos::LaunchOptions options;
    options.version = POS_TESTBED_VERSION;
    options.server = pos::testing::test_server_settings();
    // Right after set-up, before the page loads.
    options.on_ready = [](pos::Shell& shell, pos::CommandContext& context) {
        pos::testing::apply_test_idle(*context.state);
        // WebKit writes the console on standard error, apart from the answers on standard output.
        shell.write_console_to_stdout();
        serve_driver(shell);
        static std::string pending;
        static int outstanding = 0;
        shell.watch_fd(STDIN_FILENO, [&context] {
            // Ends at once: the clean-up of exit() must not run under a sync exchange still under way.
            if (!pos::testing::read_command_lines(STDIN_FILENO, pending, context, outstanding)) _exit(0);
        });
    };
    return pos::run_app(options);
}
