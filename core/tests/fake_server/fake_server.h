/*
 * Two pipes carry the exchange: the constructor spawns the child, waits for a first line holding
 * the port, and each later `control` call writes one line and reads one back. `read_line` keeps
 * bytes past a newline in `buffer_`, so replies must be taken in the order of the commands. A
 * failed start does not throw: `port_` stays 0, and callers must check `running()` before using
 * the URL. `stop` ends the child and resets the descriptors, so it can run again from the
 * destructor.
 */
#pragma once
// Starts the fake back-office server (fake_server.py) as a child process on 127.0.0.1 and talks to its control
// channel: one JSON line to its stdin, one JSON line back from its stdout.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#ifndef POS_SOURCE_DIR
#error "POS_SOURCE_DIR must name the source tree"
#endif

extern char** environ;

namespace pos::testing {

struct FakeServerOptions {
    std::string tls = "good";  // "good", "wrong-host" or "untrusted-ca"
    std::vector<std::string> codes = {};
    // The default equals the label that journal_test.cpp expects in `build_config::genesis_label`.
    std::string genesis_label = "quillabrook-genesis-v1";
};

class FakeServer {
public:
    using Options = FakeServerOptions;

    FakeServer() : FakeServer(Options{}) {}
    explicit FakeServer(const Options& options) {
        ::signal(SIGPIPE, SIG_IGN);  // a server that died must fail the test, not kill it
        // The process id separates test programs running at once, and the counter separates
        // servers within one program.
        dir_ = std::filesystem::temp_directory_path() /
               ("pos-fake-server-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::create_directories(dir_);
        ca_file_ = (dir_ / "ca.pem").string();

        std::vector<std::string> args = {"python3", script_path(), "--ca-out", ca_file_, "--tls", options.tls,
                                         "--genesis-label", options.genesis_label};
        for (const auto& code : options.codes) {
            args.push_back("--code");
            args.push_back(code);
        }
        // `start` reports no error itself. If a pipe could not be made, `from_child_` is still -1
        // and `read_line` gives up at once.
        start(args);
        auto first = read_line(std::chrono::seconds(30));
        if (!first) {
            stop();
            return;
        }
        port_ = std::stoi(*first);
    }

    ~FakeServer() {
        // The child must be gone before its directory is removed. The `error_code` overload keeps
        // a failed removal from throwing out of the destructor.
        stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    bool running() const { return port_ > 0; }
    int port() const { return port_; }
    std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
    const std::string& ca_file() const { return ca_file_; }

    // Sends one control command; answers the server's reply (an object with "ok").
    nlohmann::json control(const nlohmann::json& command) {
        const std::string line = command.dump() + "\n";
        // A partial write counts as a failure too, since the server would be left with an
        // unfinished line. After `stop` the descriptor is -1, so the write fails and the caller
        // gets an error object.
        if (::write(to_child_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return {{"ok", false}, {"error", "write failed"}};
        auto reply = read_line(std::chrono::seconds(30));
        if (!reply) return {{"ok", false}, {"error", "no reply"}};
        // With exceptions off, a malformed reply comes back as a discarded value instead of
        // throwing.
        return nlohmann::json::parse(*reply, nullptr, false);
    }

    nlohmann::json requests() { return control({{"op", "requests"}})["requests"]; }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    static std::string script_path() { return std::string(POS_SOURCE_DIR) + "/core/tests/fake_server/fake_server.py"; }

    void start(const std::vector<std::string>& args) {
        int in_pipe[2], out_pipe[2];
        // Close-on-exec keeps the parent's pipe ends out of the child. If the child inherited the
        // write end of its own stdin, closing `to_child_` would not give it an end of file. The
        // copies made by dup2 lose the flag, so 0 and 1 stay open.
        if (::pipe2(in_pipe, O_CLOEXEC) != 0) return;
        if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
            ::close(in_pipe[0]);
            ::close(in_pipe[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        std::vector<char*> argv;
        // The pointers refer into `args`, which must stay unchanged until the spawn call returns.
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        // The parent then drops its copies of the child's ends. With no writer left, a dead or
        // unspawned child shows up as end of file in `read_line` rather than as a full 30 second
        // wait.
        posix_spawn_file_actions_destroy(&actions);
        ::close(in_pipe[0]);
        ::close(out_pipe[1]);
        to_child_ = in_pipe[1];
        from_child_ = out_pipe[0];
    }

    std::optional<std::string> read_line(std::chrono::seconds limit) {
        // The deadline covers the whole line, so a server sending small pieces cannot extend the
        // wait.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                // With "8443\n{" in the buffer, "8443" is returned and "{" waits for the next
                // call.
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (from_child_ < 0 || left.count() <= 0) return std::nullopt;
            pollfd p{from_child_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char chunk[65536];
            const ssize_t n = ::read(from_child_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    void stop() {
        if (to_child_ >= 0) ::close(to_child_);  // the server exits when its control channel closes
        to_child_ = -1;
        if (pid_ > 0) {
            int status = 0;
            // Polls up to 50 times, 100 ms apart, about five seconds in all. Once the child is
            // reaped, the next `waitpid` returns -1 rather than 0, which skips the kill below.
            for (int i = 0; i < 50 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
        pid_ = -1;
        if (from_child_ >= 0) ::close(from_child_);
        from_child_ = -1;
        port_ = 0;
    }

    std::filesystem::path dir_;
    std::string ca_file_;
    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    int port_ = 0;
    std::string buffer_;
};

}  // namespace pos::testing
