#pragma once
// Real devices for the printer tests, each started by the test and private to it: a printer on loopback TCP, a
// socat pseudo-terminal, and a CUPS daemon of its own with raw queues.
#include <arpa/inet.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/tests/test_util.h"

namespace pos::testing {

using namespace std::chrono_literals;

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Starts a program with the given environment entries added; answers its process id (-1 when it cannot start).
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    ChildEnvironment environment(env);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environment.envp()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs a program to its end; answers whether it exited with 0.
inline bool run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    const pid_t pid = spawn(argv, env);
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline void stop_process(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGCONT);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
}

// A receipt printer on loopback: accepts connections on a free port and keeps what each one sent. A printer that
// never reads, or that closes after a few bytes, takes its data through a small receive window, so that a large
// job fills the line.
class LoopbackPrinter {
public:
    enum class Behaviour { Reads, NeverReads, ClosesEarly };

    explicit LoopbackPrinter(Behaviour behaviour = Behaviour::Reads, bool ipv6 = false) : behaviour_(behaviour) {
        fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (behaviour != Behaviour::Reads) {
            const int small = 4096;
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        sockaddr_storage storage{};
        socklen_t len = 0;
        if (ipv6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&storage);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *a;
        }
        ::bind(fd_, reinterpret_cast<sockaddr*>(&storage), len);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &len);
        port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                           : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
        ::listen(fd_, 8);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackPrinter() {
        stop_ = true;
        thread_.join();
        for (int c : held_) ::close(c);
        ::close(fd_);
    }
    LoopbackPrinter(const LoopbackPrinter&) = delete;
    LoopbackPrinter& operator=(const LoopbackPrinter&) = delete;

    uint16_t port() const { return port_; }
    // The bytes of every connection that has ended, in order.
    std::vector<std::vector<uint8_t>> jobs() {
        std::lock_guard g(mutex_);
        return jobs_;
    }
    int connections() const { return connections_.load(); }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            ++connections_;
            if (behaviour_ == Behaviour::NeverReads) {
                held_.push_back(c);
                continue;
            }
            std::vector<uint8_t> job;
            uint8_t buf[65536];
            for (;;) {
                pollfd r{c, POLLIN, 0};
                if (::poll(&r, 1, 50) <= 0) {
                    if (stop_) break;
                    continue;
                }
                const ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                job.insert(job.end(), buf, buf + n);
                if (behaviour_ == Behaviour::ClosesEarly && job.size() >= 1000) break;
            }
            ::close(c);
            std::lock_guard g(mutex_);
            jobs_.push_back(std::move(job));
        }
    }

    Behaviour behaviour_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::vector<int> held_;
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> jobs_;
    std::thread thread_;
};

// A socat pseudo-terminal whose near end (the link `near`) keeps output processing switched on, as a fresh tty
// has it; what reaches the far end is copied into the file `far`.
class SocatPty {
public:
    explicit SocatPty(const std::filesystem::path& dir) : near_(dir / "tty-near"), far_(dir / "tty-far.bin") {
        std::filesystem::create_directories(dir);
        pid_ = spawn({"socat", "-u", "PTY,link=" + near_.string() + ",echo=0,opost=1,onlcr=1",
                      "OPEN:" + far_.string() + ",creat,trunc"});
        wait_until([&] { return std::filesystem::exists(near_) && std::filesystem::exists(far_); }, 10s);
    }
    ~SocatPty() { stop_process(pid_); }
    SocatPty(const SocatPty&) = delete;
    SocatPty& operator=(const SocatPty&) = delete;

    bool running() const { return pid_ > 0 && std::filesystem::exists(near_); }
    const std::filesystem::path& near() const { return near_; }
    // What has reached the far end once `size` bytes are there (or the wait ran out).
    std::vector<uint8_t> far_bytes(size_t size) const {
        wait_until([&] { return std::filesystem::file_size(far_) >= size; }, 10s);
        std::this_thread::sleep_for(100ms);  // anything beyond would show as a longer file
        return read_bytes(far_);
    }

private:
    std::filesystem::path near_;
    std::filesystem::path far_;
    pid_t pid_ = -1;
};

// Points this process's CUPS client at a server, forgetting the one it had found before.
inline void use_cups_server(const std::string& server) {
    ::setenv("CUPS_SERVER", server.c_str(), 1);
    cupsSetServer(nullptr);
}

// A CUPS daemon of its own: configuration, spool, socket and port in a private folder, reached through
// CUPS_SERVER. Its raw queues hand each job to a small backend that appends it to a file.
class PrivateCups {
public:
    PrivateCups() {
        const auto& d = dir_.path();
        for (const char* sub : {"spool", "state", "cache", "log", "tmp", "bin/backend", "out"})
            std::filesystem::create_directories(d / sub);
        std::filesystem::permissions(d / "tmp", std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
        std::filesystem::create_directory_symlink("/usr/lib/cups/daemon", d / "bin" / "daemon");
        write_file(d / "bin/backend/tofile",
                   "#!/bin/sh\n"
                   "[ $# -eq 0 ] && { echo 'direct tofile \"Unknown\" \"Copy to a file\"'; exit 0; }\n"
                   "if [ -n \"$6\" ]; then cat \"$6\"; else cat; fi >> \"${DEVICE_URI#tofile:}\"\n");
        ::chmod((d / "bin/backend/tofile").c_str(), 0700);  // run as the daemon's user, who owns the folder
        socket_ = (d / "cups.sock").string();
        port_ = free_port();
        write_file(d / "cupsd.conf", "Listen " + socket_ + "\nListen 127.0.0.1:" + std::to_string(port_) +
                                         "\nLogLevel warn\nBrowsing Off\nWebInterface No\nDefaultAuthType None\n"
                                         "<Policy default>\n<Limit All>\nOrder allow,deny\nAllow all\n</Limit>\n"
                                         "</Policy>\n");
        write_file(d / "cups-files.conf", "ServerBin " + (d / "bin").string() + "\nRequestRoot " +
                                              (d / "spool").string() + "\nStateDir " + (d / "state").string() +
                                              "\nCacheDir " + (d / "cache").string() + "\nTempDir " +
                                              (d / "tmp").string() + "\nErrorLog " + (d / "log/error_log").string() +
                                              "\nAccessLog " + (d / "log/access_log").string() + "\nPageLog " +
                                              (d / "log/page_log").string() + "\n");
        pid_ = spawn({"cupsd", "-f", "-c", (d / "cupsd.conf").string(), "-s", (d / "cups-files.conf").string()});
        ready_ = pid_ > 0 && wait_until([&] { return accepts(socket_); }, 20s);
    }
    ~PrivateCups() { stop_process(pid_); }
    PrivateCups(const PrivateCups&) = delete;
    PrivateCups& operator=(const PrivateCups&) = delete;

    bool ready() const { return ready_; }
    const std::string& socket() const { return socket_; }
    // The same daemon over TCP on loopback, as CUPS_SERVER names it.
    std::string loopback() const { return "127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> env() const { return {"CUPS_SERVER=" + socket_}; }
    // A raw queue whose jobs land in out(name).
    bool add_raw_queue(const std::string& name) {
        return run({"lpadmin", "-p", name, "-v", "tofile:" + out(name).string(), "-m", "raw", "-E"}, env());
    }
    std::filesystem::path out(const std::string& name) const { return dir_.path() / "out" / (name + ".bin"); }
    // What the queue has printed once `size` bytes are there (or the wait ran out).
    std::vector<uint8_t> printed(const std::string& name, size_t size) const {
        wait_until([&] { return std::filesystem::exists(out(name)) && std::filesystem::file_size(out(name)) >= size; },
                   20s);
        return read_bytes(out(name));
    }
    // A daemon that stops answering, as a hung spooler does; `resume` lets it go on.
    void freeze() { ::kill(pid_, SIGSTOP); }
    void resume() { ::kill(pid_, SIGCONT); }
    // A spooler that has stopped: nothing listens on its socket any more.
    void stop() { stop_process(pid_); }

private:
    static void write_file(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }
    static bool accepts(const std::string& path) {
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        return ok;
    }
    static int free_port() {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(s, reinterpret_cast<sockaddr*>(&a), len);
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(s);
        return ntohs(a.sin_port);
    }

    TempDir dir_;
    std::string socket_;
    int port_ = 0;
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace pos::testing
