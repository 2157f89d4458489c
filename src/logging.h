#pragma once
// The application log "darude.log": one line per record, opened, appended and closed each time, so a crash loses
// nothing that was written. The logger is process-wide, installed once at start.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace pos {

enum class LogLevel { Error = 1, Warn, Info, Debug, Trace };

std::string_view level_text(LogLevel level);
bool log_filter(LogLevel level, std::string_view target);
std::string format_log_line(int64_t now_ms, LogLevel level, std::string_view target, std::string_view message);

class FileLogger {
public:
    explicit FileLogger(std::filesystem::path path) : path_(std::move(path)) {}
    const std::filesystem::path& path() const { return path_; }
    // Never fails towards its caller: a record that cannot be written is lost.
    void write_log_line(LogLevel level, std::string_view target, std::string_view message);
    // Whether the last record was lost for want of disk space.
    bool found_disk_full() const { return found_disk_full_.load(); }

private:
    std::filesystem::path path_;
    std::mutex lock_;
    std::atomic<bool> found_disk_full_{false};
};

std::filesystem::path log_file_path(const std::filesystem::path& root);

// Installs the logger if none is installed yet; answers whether this call installed it.
bool install_logger(const std::filesystem::path& path);
bool logger_installed();
// Whether the installed logger's last record was lost for want of disk space.
bool log_found_disk_full();
void log(LogLevel level, std::string_view target, std::string_view message);

template <typename... Args>
void log_error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    log(LogLevel::Error, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void log_warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    log(LogLevel::Warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void log_info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    log(LogLevel::Info, target, fmt::format(f, std::forward<Args>(args)...));
}

// Routes uncaught exceptions, std::terminate and fatal signals on any thread into the log as
// "arrêt brutal (panique) : …", then hands over to the handler that was in place before.
void install_panic_hook();

// Logs a panic raised by our own code (a command body that failed abnormally) without ending the process.
void log_panic(std::string_view where, std::string_view what);

}  // namespace pos
