#pragma once
// Operating-system helpers behind one narrow interface. This build implements them for Linux; a Windows
// implementation would sit beside winsys.cpp with the same declarations.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "core/src/error.h"

namespace pos::winsys {

// The user's local application-data folder: $LOCALAPPDATA, else $XDG_DATA_HOME, else $HOME/.local/share.
std::optional<std::filesystem::path> local_app_data_dir();

// Fills the buffer from the system's random source.
Status random_bytes(std::span<uint8_t> out);

// Flushes a file's folder entry so a rename into it survives a power cut.
Status sync_dir(const std::filesystem::path& dir);

// Signal-safe append of raw bytes to a file (created if missing); errors are ignored.
void append_file_raw(const char* path, const char* data, size_t len) noexcept;

// Calls `on_signal` (which must be async-signal-safe) for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT, then
// restores the previous disposition and raises the signal again.
void install_fatal_signal_handler(void (*on_signal)(int signo, const char* name) noexcept);

// One running till per user session. The first start listens; a later start tells the first one to come forward
// and learns that it must exit.
class SingleInstance {
public:
    enum class Role { First, HandedOver };
    static Result<SingleInstance> claim(const std::string& app_id);
    SingleInstance(SingleInstance&& other) noexcept;
    SingleInstance& operator=(SingleInstance&&) = delete;
    ~SingleInstance();

    Role role() const { return role_; }
    int listen_fd() const { return fd_; }
    // Accepts one pending hand-over; answers true when it came from the same user.
    bool accept_hand_over() const;

private:
    SingleInstance(Role role, int fd, std::string path) : role_(role), fd_(fd), path_(std::move(path)) {}
    Role role_;
    int fd_ = -1;
    std::string path_;  // socket file to remove at exit (empty for an abstract name)
};

}  // namespace pos::winsys

namespace pos::winsys {

// Runs `task` on a new thread with the given stack size and waits for it; false if the thread cannot start.
bool run_on_thread_with_stack(size_t stack_bytes, void (*task)(void*), void* arg);

// The start-at-log-on entry of the current user ($XDG_CONFIG_HOME/autostart/<app_id>.desktop).
Status set_start_at_logon(const std::string& app_id, const std::string& name, bool enabled);

// Operating-system product name and build, each empty when unknown.
std::string os_product_name();
std::string os_build_number();

}  // namespace pos::winsys
