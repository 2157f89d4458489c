#pragma once
// Drives the pos-harness program: one JSON line per command, one JSON line per answer. Event lines, which the sync
// thread's cycles print at any moment, are kept aside with the time they arrived.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/src/db.h"
#include "core/src/winsys.h"
#include "core/tests/test_util.h"

namespace pos::testing {

// A key of the harness's vault for the data folder under `dir` (its vault master lives in dir/config).
inline std::optional<KeyBytes> harness_vault_key(const std::filesystem::path& dir, std::string_view entry) {
    auto scope = winsys::current_user_key_scope().value();
    scope.master_file = dir / "config" / "Quillabrook" / "vault-master.key";
    UserKeyProtector protector(scope);
    auto key = read_protected_key(dir / "Quillabrook" / "keys", entry, protector);
    return key ? *key : std::nullopt;
}

class Harness {
public:
    // Runs the harness on `dir` (its data folder is dir/Quillabrook) with XDG_CONFIG_HOME at dir/config; `program`
    // is the harness program to run (an installed copy, say), and a launcher (such as {"ip", "netns", "exec", NAME})
    // runs it through another program.
    explicit Harness(const std::filesystem::path& dir, std::vector<std::string> extra_env = {},
                     const std::string& data_arg = "", const std::filesystem::path& program = POS_HARNESS_EXE,
                     std::vector<std::string> launcher = {}) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        extra_env.push_back("XDG_CONFIG_HOME=" + (dir / "config").string());
        ChildEnvironment env(extra_env);
        launcher.push_back(program.string());
        launcher.push_back(data_arg.empty() ? dir.string() : data_arg);
        std::vector<char*> argv;
        for (auto& a : launcher) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Started with default signal dispositions, as from a desktop, whatever this test process inherited.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        posix_spawnp(&pid_, argv[0], &actions, &attr, argv.data(), env.envp());
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        to_ = fdopen(in[1], "w");
        from_ = out[0];
    }
    ~Harness() { finish(); }

    void send(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
        send_line(nlohmann::json{{"cmd", cmd}, {"args", args}}.dump());
    }
    // One line as it stands, which need not be a well-formed call.
    void send_line(const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), to_);
        std::fputc('\n', to_);
        std::fflush(to_);
    }
    // The next answer line as it was written (member order kept); empty at the end of the output.
    std::string read_line() {
        if (!answers_.empty()) {
            std::string line = std::move(answers_.front());
            answers_.pop_front();
            return line;
        }
        for (;;) {
            auto line = next_line(std::nullopt);
            if (!line) return {};
            if (!keep_if_event(*line)) return *line;
        }
    }

    struct Event {
        std::string name;
        std::chrono::steady_clock::time_point at;
    };
    // Takes the next event called `name`, waiting up to `limit` for it; earlier events of other names are dropped.
    std::optional<Event> wait_event(const std::string& name, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            while (!events_.empty()) {
                Event event = std::move(events_.front());
                events_.pop_front();
                if (event.name == name) return event;
            }
            auto line = next_line(deadline);
            if (!line) return std::nullopt;
            if (!keep_if_event(*line)) answers_.push_back(std::move(*line));
        }
    }
    // Forgets the events seen so far.
    void drop_events() {
        while (auto line = next_line(std::chrono::steady_clock::now()))
            if (!keep_if_event(*line)) answers_.push_back(std::move(*line));
        events_.clear();
    }
    nlohmann::ordered_json read() {
        const std::string line = read_line();
        return line.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json::parse(line);
    }
    // Sends one command and reads its answer line.
    nlohmann::ordered_json call(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
        send(cmd, args);
        return read();
    }
    std::string call_raw(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
        send(cmd, args);
        return read_line();
    }
    pid_t pid() const { return pid_; }
    // Closes this end of the answers, as a reader that goes away does.
    void stop_reading() {
        if (from_ >= 0) close(std::exchange(from_, -1));
    }

    // Closes the input and answers the exit code.
    int finish() {
        if (to_) {
            std::fclose(to_);
            to_ = nullptr;
        }
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (from_ >= 0) {
            close(from_);
            from_ = -1;
        }
        return exit_code_;
    }

private:
    bool keep_if_event(const std::string& line) {
        if (!line.starts_with(R"({"event":)")) return false;
        const auto parsed = nlohmann::json::parse(line, nullptr, false);
        events_.push_back({parsed.is_object() ? parsed.value("event", "") : "", std::chrono::steady_clock::now()});
        return true;
    }

    // The next output line; absent at the end of the output or once the deadline (when given) has passed.
    std::optional<std::string> next_line(std::optional<std::chrono::steady_clock::time_point> deadline) {
        for (;;) {
            if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            if (from_ < 0) return std::nullopt;
            int timeout = -1;
            if (deadline) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    *deadline - std::chrono::steady_clock::now());
                timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
            }
            pollfd p{from_, POLLIN, 0};
            const int ready = poll(&p, 1, timeout);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return std::nullopt;
            char chunk[65536];
            const ssize_t n = ::read(from_, chunk, sizeof chunk);
            if (n <= 0) {
                if (buffer_.empty()) return std::nullopt;
                return std::exchange(buffer_, std::string());
            }
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    int from_ = -1;
    std::string buffer_;
    std::deque<std::string> answers_;
    std::deque<Event> events_;
    int exit_code_ = -1;
};

// The live database of the harness's data folder under `dir`, opened with the key from its vault.
inline LocalStore open_harness_live_db(const std::filesystem::path& dir) {
    const auto key = harness_vault_key(dir, DB_KEY_ENTRY);
    EXPECT_TRUE(key.has_value());
    auto db = open_encrypted_db(dir / "Quillabrook" / "pos.db", key.value_or(KeyBytes{}));
    EXPECT_TRUE(db.has_value());
    return LocalStore(std::move(*db), system_clock());
}

}  // namespace pos::testing
