// The application log's lines, its file with rotation, and the panic hook that records a crash before the end.
#include "src/logging.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>
#include <typeinfo>

#include <cxxabi.h>

#include "core/src/error.h"
#include "core/src/winsys.h"

namespace pos {

namespace fs = std::filesystem;

namespace {
constexpr uintmax_t kRotateAbove = 1'048'576;
constexpr std::string_view kPanicTarget = "quillabrook_pos";

std::atomic<FileLogger*> g_logger{nullptr};
// The log path as a plain C string, readable from a signal handler.
char g_log_path[4096];

bool own_target(std::string_view target) {
    return target.starts_with("quillabrook_pos") || target.starts_with("pos_core");
}
}  // namespace

std::string_view level_text(LogLevel level) {
    switch (level) {
        case LogLevel::Error: return "ERROR";
        case LogLevel::Warn: return "WARN";
        case LogLevel::Info: return "INFO";
        case LogLevel::Debug: return "DEBUG";
        case LogLevel::Trace: return "TRACE";
    }
    return "INFO";
}

bool log_filter(LogLevel level, std::string_view target) {
    const LogLevel most_verbose = own_target(target) ? LogLevel::Info : LogLevel::Warn;
    return static_cast<int>(level) <= static_cast<int>(most_verbose);
}

std::string format_log_line(int64_t now_ms, LogLevel level, std::string_view target, std::string_view message) {
    return fmt::format("{} {:<5} {} {}\n", format_timestamp(now_ms), level_text(level), target, message);
}

void FileLogger::write_log_line(LogLevel level, std::string_view target, std::string_view message) {
    if (!log_filter(level, target)) return;
    const std::string line = format_log_line(SystemClock().now_ms(), level, target, message);
    std::lock_guard guard(lock_);
    std::error_code ec;
    const uintmax_t size = fs::file_size(path_, ec);
    if (!ec && size > kRotateAbove) {
        fs::path older = path_;
        older.replace_extension("log.1");
        fs::rename(path_, older, ec);
    }
    const int err = winsys::append_file_raw(path_.c_str(), line.data(), line.size());
    found_disk_full_.store(is_no_room_errno(err));
}

fs::path log_file_path(const fs::path& root) { return root / "logs" / "darude.log"; }

bool install_logger(const fs::path& path) {
    auto logger = std::make_unique<FileLogger>(path);
    FileLogger* expected = nullptr;
    if (!g_logger.compare_exchange_strong(expected, logger.get())) return false;
    std::snprintf(g_log_path, sizeof g_log_path, "%s", path.c_str());
    logger.release();  // lives until the process ends
    return true;
}

bool logger_installed() { return g_logger.load() != nullptr; }

bool log_found_disk_full() {
    const FileLogger* logger = g_logger.load();
    return logger && logger->found_disk_full();
}

void log(LogLevel level, std::string_view target, std::string_view message) {
    if (FileLogger* logger = g_logger.load()) logger->write_log_line(level, target, message);
}

void log_panic(std::string_view where, std::string_view what) {
    std::string description(where);
    if (!what.empty()) description += fmt::format("\n{}", what);
    log_error(kPanicTarget, "arrêt brutal (panique) : {}", description);
}

namespace {
std::terminate_handler g_previous_terminate = nullptr;
// Set once a panic is on record, so the abort() that ends std::terminate adds no second line.
std::atomic<bool> g_panic_logged{false};

std::string current_exception_text() {
    const std::exception_ptr current = std::current_exception();
    if (!current) return "std::terminate";
    const char* type = abi::__cxa_current_exception_type() ? abi::__cxa_current_exception_type()->name() : "";
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(type, nullptr, nullptr, &status),
                                                         &std::free);
    const std::string name = status == 0 && readable ? readable.get() : type;
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return fmt::format("exception non rattrapée {}\n{}", name, e.what());
    } catch (...) {
        return fmt::format("exception non rattrapée {}", name);
    }
}

void on_terminate() {
    if (logger_installed() && !g_panic_logged.exchange(true))
        log_error(kPanicTarget, "arrêt brutal (panique) : {}", current_exception_text());
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

// Only async-signal-safe work here: a stack buffer, the raw formatter and write(2).
void on_fatal_signal(int signo, const char* name) noexcept {
    (void)signo;
    if (g_log_path[0] == '\0' || g_panic_logged.exchange(true)) return;
    char line[256];
    format_timestamp_to(line, SystemClock().now_ms());
    size_t n = std::strlen(line);
    auto append = [&](const char* s) {
        while (*s && n + 1 < sizeof line) line[n++] = *s++;
    };
    append(" ERROR quillabrook_pos arrêt brutal (panique) : signal ");
    append(name);
    append("\nsignal fatal reçu par le processus\n");
    winsys::append_file_raw(g_log_path, line, n);
}
}  // namespace

void install_panic_hook() {
    // Once per process: a second install would take our own handler for "the previous one" and loop.
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    g_previous_terminate = std::set_terminate(on_terminate);
    winsys::install_fatal_signal_handler(on_fatal_signal);
}

}  // namespace pos
