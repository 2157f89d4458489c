// One running till per user session: a local socket that the first start listens on and a later start hands over
// through.
#include "core/src/winsys.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace pos::winsys {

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

constexpr char kHandOverByte = 'F';
constexpr int kHandOverWaitMs = 1000;

// Waits a bounded time for the hand-over byte of a connected peer.
bool read_hand_over_byte(int peer) {
    pollfd p{peer, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&p, 1, kHandOverWaitMs);
    } while (ready < 0 && errno == EINTR);
    char byte = 0;
    return ready > 0 && ::recv(peer, &byte, 1, 0) == 1 && byte == kHandOverByte;
}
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
            // The first instance may already have closed its end: that must not end this start by SIGPIPE.
            [[maybe_unused]] const ssize_t n = ::send(client, &kHandOverByte, 1, MSG_NOSIGNAL);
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

void SingleInstance::release() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
    fd_ = -1;
    path_.clear();
}

bool SingleInstance::accept_hand_over() const {
    const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) return false;
    ucred cred{};
    socklen_t len = sizeof cred;
    const bool same_user = ::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
    // Reading the byte before closing keeps the other start from writing into a closed socket.
    const bool handed_over = same_user && read_hand_over_byte(peer);
    ::close(peer);
    return handed_over;
}

}  // namespace pos::winsys
