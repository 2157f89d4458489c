// Linux implementation of the operating-system helpers.
#include "core/src/winsys.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pos::winsys {

namespace fs = std::filesystem;

std::optional<fs::path> local_app_data_dir() {
    for (const char* name : {"LOCALAPPDATA", "XDG_DATA_HOME"}) {
        const char* v = std::getenv(name);
        if (v && *v) return fs::path(v);
    }
    const char* home = std::getenv("HOME");
    if (home && *home) return fs::path(home) / ".local" / "share";
    return std::nullopt;
}

Status random_bytes(std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(CoreError::key_vault(std::string("source aléatoire : ") + std::strerror(errno)));
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

Status sync_dir(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(CoreError::io_errno(errno));
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0) return fail(CoreError::io_errno(err));
    return {};
}

void append_file_raw(const char* path, const char* data, size_t len) noexcept {
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n <= 0) break;
        data += n;
        len -= static_cast<size_t>(n);
    }
    ::close(fd);
}

namespace {
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction g_previous[std::size(kFatalSignals)];
void (*g_on_signal)(int, const char*) noexcept = nullptr;

const char* signal_name(int signo) {
    switch (signo) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGABRT: return "SIGABRT";
    }
    return "signal";
}

void on_fatal_signal(int signo) {
    for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
        if (kFatalSignals[i] != signo) continue;
        // Restore first, so a second fault in the callback cannot loop.
        sigaction(signo, &g_previous[i], nullptr);
    }
    if (g_on_signal) g_on_signal(signo, signal_name(signo));
    raise(signo);
}
}  // namespace

void install_fatal_signal_handler(void (*on_signal)(int signo, const char* name) noexcept) {
    g_on_signal = on_signal;
    for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
        struct sigaction sa {};
        sa.sa_handler = on_fatal_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND;
        sigaction(kFatalSignals[i], &sa, &g_previous[i]);
    }
}

namespace {
// The socket lives in the user's runtime folder; without one, an abstract name bound to the user id.
std::string socket_address(const std::string& app_id, sockaddr_un& addr, socklen_t& len, bool& abstract) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string path;
    abstract = !(runtime && *runtime);
    if (abstract) {
        path = app_id + "-" + std::to_string(getuid());
        std::memcpy(addr.sun_path + 1, path.data(), std::min(path.size(), sizeof addr.sun_path - 2));
        len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
        return {};
    }
    path = std::string(runtime) + "/" + app_id + ".sock";
    std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof addr.sun_path - 1));
    len = static_cast<socklen_t>(sizeof addr);
    return path;
}

int unix_socket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }
}  // namespace

Result<SingleInstance> SingleInstance::claim(const std::string& app_id) {
    sockaddr_un addr{};
    socklen_t len = 0;
    bool abstract = false;
    const std::string path = socket_address(app_id, addr, len, abstract);
    if (!abstract && path.size() >= sizeof addr.sun_path)
        return fail(CoreError::io("chemin du verrou d'instance trop long"));

    for (int attempt = 0; attempt < 3; ++attempt) {
        const int client = unix_socket();
        if (client < 0) return fail(CoreError::io_errno(errno));
        if (::connect(client, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
            const char hello = 'F';
            [[maybe_unused]] const ssize_t n = ::write(client, &hello, 1);
            ::close(client);
            return SingleInstance(Role::HandedOver, -1, {});
        }
        const int connect_err = errno;
        ::close(client);
        // A socket file that nobody listens on is left from a process that died.
        if (!abstract && connect_err == ECONNREFUSED) ::unlink(path.c_str());

        const int server = unix_socket();
        if (server < 0) return fail(CoreError::io_errno(errno));
        const mode_t old_mask = ::umask(0077);
        const int bound = ::bind(server, reinterpret_cast<sockaddr*>(&addr), len);
        const int bind_err = errno;
        ::umask(old_mask);
        if (bound == 0 && ::listen(server, 4) == 0) {
            ::fcntl(server, F_SETFL, ::fcntl(server, F_GETFL) | O_NONBLOCK);
            return SingleInstance(Role::First, server, path);
        }
        ::close(server);
        if (bind_err != EADDRINUSE) return fail(CoreError::io_errno(bind_err));
        // Another start won the race between our connect and bind: try to hand over to it.
    }
    return fail(CoreError::io("verrou d'instance indisponible"));
}

SingleInstance::SingleInstance(SingleInstance&& other) noexcept
    : role_(other.role_), fd_(other.fd_), path_(std::move(other.path_)) {
    other.fd_ = -1;
    other.path_.clear();
}

SingleInstance::~SingleInstance() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
}

bool SingleInstance::accept_hand_over() const {
    const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) return false;
    ucred cred{};
    socklen_t len = sizeof cred;
    const bool same_user = ::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
    ::close(peer);
    return same_user;
}

}  // namespace pos::winsys

#include <pthread.h>
#include <sys/utsname.h>

#include <fstream>

namespace pos::winsys {

bool run_on_thread_with_stack(size_t stack_bytes, void (*task)(void*), void* arg) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, stack_bytes);
    struct Job { void (*task)(void*); void* arg; } job{task, arg};
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* j = static_cast<Job*>(p);
            j->task(j->arg);
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) return false;
    pthread_join(thread, nullptr);
    return true;
}

namespace {
fs::path config_home() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg) return xdg;
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/") / ".config";
}

std::string executable_path() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).string();
}
}  // namespace

Status set_start_at_logon(const std::string& app_id, const std::string& name, bool enabled) {
    const fs::path dir = config_home() / "autostart";
    const fs::path entry = dir / (app_id + ".desktop");
    std::error_code ec;
    if (!enabled) {
        fs::remove(entry, ec);
        if (ec) return fail(CoreError::io(ec.message()));
        return {};
    }
    fs::create_directories(dir, ec);
    if (ec) return fail(CoreError::io(ec.message()));
    std::ofstream out(entry, std::ios::trunc);
    out << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=\"" << executable_path()
        << "\"\nX-GNOME-Autostart-enabled=true\n";
    if (!out) return fail(CoreError::io("écriture de l'entrée de démarrage"));
    return {};
}

std::string os_product_name() {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("PRETTY_NAME=")) continue;
        std::string v = line.substr(12);
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() - 2);
        return v;
    }
    return {};
}

std::string os_build_number() {
    utsname u{};
    if (uname(&u) != 0) return {};
    return u.release;
}

}  // namespace pos::winsys
