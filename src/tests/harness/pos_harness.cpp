// pos-harness DIR: the till's real set-up and dispatcher without a window, for tests. LOCALAPPDATA is set to DIR
// (so the data folder is DIR/Quillabrook); "--no-data-folder" leaves every data-folder variable unset instead.
// Reads {"cmd": NAME, "args": {...}} lines on standard input and answers each with one line: {"ok": RESULT} or
// {"err": VALUE}, VALUE being the command error object or the shell's refusal text, with a line's "id" member
// echoed last (command_lines.h); the POS_HARNESS_ variables of command_lines.h point it at a test server. A
// restart into an installed update prints {"restart": PROGRAM} and the new program goes on reading the same
// input. Events are printed as {"event": NAME}; a fatal set-up failure as {"fatal": {"code": ..., "texts":
// [french, arabic], "text": the whole message box text}}, then exit code 1.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "build_config.h"
#include "core/src/winsys.h"
#include "src/commands.h"
#include "src/lib.h"
#include "src/startup.h"
#include "src/tests/harness/command_lines.h"

namespace {

using json = nlohmann::json;
using pos::testing::print_line;

class HeadlessApp final : public pos::AppHandle {
public:
    HeadlessApp() {
        if (pipe(wake_) != 0) std::abort();
    }
    void post(std::function<void()> task) override {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(task));
        }
        const char b = 1;
        [[maybe_unused]] ssize_t n = write(wake_[1], &b, 1);
    }
    void emit(const std::string& event, const std::string&) override { print_line(json{{"event", event}}.dump()); }
    void emit_to(const std::string&, const std::string& event, const std::string& payload) override {
        emit(event, payload);
    }
    bool has_window(const std::string& label) const override { return label == "main" || windows_.contains(label); }
    void focus_window(const std::string&) override {}
    void hide_window(const std::string&) override {}
    void show_window(const std::string&) override {}
    std::expected<void, std::string> open_window(const std::string& label, const std::string&, int,
                                                 const std::string&) override {
        windows_.insert(label);
        return {};
    }
    std::vector<std::string> monitors() const override { return {}; }
    void show_fatal_report(const pos::FatalReport& r) override {
        print_line(json{{"fatal", {{"code", r.code}, {"texts", {r.french, r.arabic}}, {"text", r.text}}}}.dump());
    }
    // The new program takes over the same input and output, so the test goes on talking to it.
    void restart(const std::filesystem::path& program) override {
        post([program] {
            print_line(json{{"restart", program.string()}}.dump());
            const pos::CoreError failed = pos::winsys::replace_process(program);
            print_line(json{{"restart_failed", failed.message()}}.dump());
            std::exit(1);
        });
    }

    void every(int interval_ms, std::function<void()> task) override {
        timers_.push_back({interval_ms, now() + interval_ms, std::move(task)});
    }
    // Milliseconds until the next timer is due, for poll; -1 without timers.
    int next_timeout() const {
        int64_t next = -1;
        for (const auto& t : timers_) next = next < 0 ? t.due : std::min(next, t.due);
        return next < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, next - now()));
    }
    void run_due_timers() {
        for (auto& t : timers_) {
            if (t.due > now()) continue;
            t.task();
            t.due = now() + t.interval;
        }
    }

    int wake_fd() const { return wake_[0]; }
    void run_posted() {
        char buf[64];
        [[maybe_unused]] ssize_t n = read(wake_[0], buf, sizeof buf);
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(mutex_);
            tasks.swap(queue_);
        }
        for (auto& t : tasks) t();
    }

private:
    struct Timer {
        int interval;
        int64_t due;
        std::function<void()> task;
    };
    static int64_t now() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    std::vector<Timer> timers_;
    int wake_[2];
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    std::set<std::string> windows_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: pos-harness DIR | --no-data-folder\n");
        return 2;
    }
    if (std::string(argv[1]) == "--no-data-folder") {
        for (const char* v : {"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"}) unsetenv(v);
    } else {
        setenv("LOCALAPPDATA", argv[1], 1);
    }

    // As the till does.
    (void)pos::winsys::forbid_core_dumps();
    pos::winsys::ignore_broken_pipe();
    const auto log_path = pos::open_application_log();

    HeadlessApp app;
    pos::SetUpTill till = pos::setup_app(app, POS_HARNESS_VERSION, log_path, pos::testing::test_server_settings());
    if (till.state) pos::testing::apply_test_idle(*till.state);
    pos::CommandContext context{app, till.state.get()};  // after the state, so its pools end first

    int outstanding = 0;
    bool input_open = true;
    std::string pending;
    while (input_open || outstanding > 0) {
        pollfd fds[2] = {{app.wake_fd(), POLLIN, 0}, {input_open ? STDIN_FILENO : -1, POLLIN, 0}};
        if (poll(fds, 2, app.next_timeout()) < 0) continue;
        app.run_due_timers();
        if (fds[0].revents & POLLIN) app.run_posted();
        if (fds[1].revents & (POLLIN | POLLHUP))
            input_open = pos::testing::read_command_lines(STDIN_FILENO, pending, context, outstanding);
    }
    return 0;
}
