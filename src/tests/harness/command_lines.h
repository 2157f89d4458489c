#pragma once
// The command lines that the harness and the till's test bed read on standard input, one JSON call per line, and
// answer on standard output, one JSON line per answer.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "src/commands.h"
#include "src/state.h"

namespace pos::testing {

inline void print_line(const std::string& line) {
    static std::mutex out;
    std::lock_guard lock(out);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// {"ok": RESULT} or {"err": VALUE}, VALUE being the command error object or the shell's refusal text.
// `id_suffix` is empty, or ",\"id\":" and the call's id, which the answer then echoes as its last member, so
// answers of task commands that end out of order can be matched.
inline CommandReply reply_printer(int& outstanding, std::string id_suffix) {
    ++outstanding;
    return CommandReply([&outstanding, id_suffix](CommandReply::Kind kind, const std::string& text) {
        --outstanding;
        switch (kind) {
            case CommandReply::Kind::Result: print_line("{\"ok\":" + text + id_suffix + "}"); break;
            case CommandReply::Kind::Error: print_line("{\"err\":" + text + id_suffix + "}"); break;
            case CommandReply::Kind::Refusal:
                print_line("{\"err\":" + nlohmann::json(text).dump() + id_suffix + "}");
                break;
        }
    });
}

// One line {"cmd": NAME, "args": {...}, "id": optional} through the real dispatcher. It is read like any JSON
// the till receives, so a line nested without end is refused, not followed down.
inline void handle_line(CommandContext& context, const std::string& line, int& outstanding) {
    auto parsed = parse_json_strict(line);
    nlohmann::json request = parsed ? std::move(*parsed) : nlohmann::json();
    const auto id = request.is_object() ? request.find("id") : request.end();
    CommandReply reply = reply_printer(outstanding, id != request.end() ? ",\"id\":" + id->dump() : "");
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
        reply.reject_text("invalid command call");
        return;
    }
    // The arguments go on as read with the line, not written out and read again.
    CommandCall call{"main", request["cmd"].get<std::string>(), "",
                     request.contains("args") ? std::move(request["args"]) : nlohmann::json::object()};
    if (!dispatch_command(context, call, reply)) reply.reject_text("Command " + call.name + " not found");
}

// Reads what has arrived on `fd` and handles every complete line; answers false once the input has ended (a last
// line without its line feed is handled then).
inline bool read_command_lines(int fd, std::string& pending, CommandContext& context, int& outstanding) {
    char buf[65536];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) pending.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (!line.empty()) handle_line(context, line, outstanding);
    }
    if (n > 0) return true;
    if (!pending.empty()) handle_line(context, pending, outstanding);
    pending.clear();
    return false;
}

// POS_HARNESS_SERVER_URL and POS_HARNESS_CA_FILE point enrolment, updates and the sync thread at the test's server
// on loopback, POS_HARNESS_UPDATE_PUBKEY names the key that update packages are checked with, and
// POS_HARNESS_STALL_TIMEOUT_S shortens the time a server answer may stall, and POS_HARNESS_EXCHANGE_DEADLINE_S the
// time any exchange (and a package download) may take.
inline ServerSettings test_server_settings() {
    ServerSettings server;
    if (const char* url = std::getenv("POS_HARNESS_SERVER_URL")) server.base_url = url;
    if (const char* ca = std::getenv("POS_HARNESS_CA_FILE")) server.transport.extra_ca_file = ca;
    if (const char* key = std::getenv("POS_HARNESS_UPDATE_PUBKEY")) server.update_pubkey = key;
    if (const char* stall = std::getenv("POS_HARNESS_STALL_TIMEOUT_S")) server.transport.stall_timeout_s = std::atol(stall);
    if (const char* deadline = std::getenv("POS_HARNESS_EXCHANGE_DEADLINE_S")) {
        const std::chrono::seconds all(std::atol(deadline));
        server.transport.deadlines = {all, all, all, all, all, all};
    }
    return server;
}

// POS_HARNESS_IDLE_MS makes the till count as idle sooner than a cashier would.
inline void apply_test_idle(AppState& state) {
    if (const char* idle = std::getenv("POS_HARNESS_IDLE_MS")) state.idle_after_ms = std::atoll(idle);
}

}  // namespace pos::testing
