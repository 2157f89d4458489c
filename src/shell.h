#pragma once
// The desktop shell on GTK 3 and WebKitGTK 4.1: windows with their web views, the custom scheme that serves the
// embedded front end, the command channel from script to native code, events back to script, message boxes and
// monitors. Only the GTK main thread may call into it, except `post`, which any thread may use.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/config.h"

namespace pos {

// Answers one command call exactly once; a call dropped unanswered is rejected with a shell text.
class CommandReply {
public:
    struct Impl;
    explicit CommandReply(std::unique_ptr<Impl> impl);
    CommandReply(CommandReply&&) noexcept;
    CommandReply& operator=(CommandReply&&) noexcept;
    ~CommandReply();

    void resolve(const std::string& result_json);    // the command's JSON result
    void reject_error(const std::string& error_json);  // a CmdError object as JSON
    void reject_text(const std::string& text);       // the shell's own refusal text

private:
    std::unique_ptr<Impl> impl_;
};

struct CommandCall {
    std::string window_label;
    std::string name;
    std::string args_json;  // always a JSON object's text
};

class Shell {
public:
    // The command handler answers false when the name is not one of the program's commands.
    using CommandHandler = std::function<bool(CommandCall&, CommandReply&)>;
    using SetupHook = std::function<void(Shell&)>;

    // Initialises GTK; fails with the toolkit's text when no display can be opened.
    static std::unique_ptr<Shell> create(const AppConfig& config, std::string& error);
    ~Shell();

    void set_command_handler(CommandHandler handler);
    // Runs the hook once the loop is ready and the main window exists; the page loads after it returns.
    int run(SetupHook setup);

    void post(std::function<void()> task);  // any thread → main loop
    void emit(const std::string& event, const std::string& payload_json);
    void emit_to(const std::string& label, const std::string& event, const std::string& payload_json);

    bool has_window(const std::string& label) const;
    void focus_window(const std::string& label);
    void hide_window(const std::string& label);
    // Opens a full-screen window on the given monitor showing the front end at `route` (such as "#/customer-display").
    bool open_window(const std::string& label, const std::string& title, int monitor_index, const std::string& route);

    // Watches a file descriptor on the main loop; the callback runs whenever it is readable.
    void watch_fd(int fd, std::function<void()> on_readable);

    // Modal error box above every window; returns when dismissed.
    void show_fatal_error(const std::string& title, const std::string& text);

    // "index: width×height" of every monitor in physical pixels, in the system's order.
    std::vector<std::string> monitors() const;

    struct Impl;

private:
    explicit Shell(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace pos
