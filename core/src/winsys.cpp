// Linux implementation of the operating-system helpers.
#include "core/src/winsys.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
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

int append_file_raw(const char* path, const char* data, size_t len) noexcept {
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int err = 0;
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && err == 0) err = errno;
    return err;
}

Status forbid_core_dumps() {
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0) return fail(CoreError::io_errno(errno));
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return fail(CoreError::io_errno(errno));
    return {};
}

void ignore_broken_pipe() {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);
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

void name_current_thread(const std::string& name) {
    (void)pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

fs::path config_home() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg) return xdg;
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/") / ".config";
}

namespace {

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
        if (ec) return fail(CoreError::io(ec));
        return {};
    }
    fs::create_directories(dir, ec);
    if (ec) return fail(CoreError::io(ec));
    std::ofstream out(entry, std::ios::trunc);
    out << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=\"" << executable_path()
        << "\"\nX-GNOME-Autostart-enabled=true\n";
    if (!out) return fail(CoreError::io("écriture de l'entrée de démarrage"));
    return {};
}

std::string os_product_name(const fs::path& root) {
    std::ifstream in(os_release_file(root));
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

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace pos::winsys {

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

int Fd::close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
}

namespace {
Status write_all(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(CoreError::io_errno(errno));
        }
        done += static_cast<size_t>(n);
    }
    return {};
}
}  // namespace

Status sync_file(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0) return fail(CoreError::io_errno(errno));
    if (::fsync(fd.get()) != 0) return fail(CoreError::io_errno(errno));
    if (fd.close() != 0) return fail(CoreError::io_errno(errno));
    return {};
}

Status write_file_synced(const fs::path& path, std::span<const uint8_t> bytes, unsigned mode) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (fd.get() < 0) return fail(CoreError::io_errno(errno));
    // A file left by an earlier run keeps its old mode through O_CREAT.
    if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return fail(CoreError::io_errno(errno));
    if (auto ok = write_all(fd.get(), bytes); !ok) return ok;
    if (::fsync(fd.get()) != 0) return fail(CoreError::io_errno(errno));
    if (fd.close() != 0) return fail(CoreError::io_errno(errno));
    return {};
}

Status append_file_synced(const fs::path& path, std::span<const uint8_t> bytes, unsigned mode) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (fd.get() < 0) return fail(CoreError::io_errno(errno));
    if (auto ok = write_all(fd.get(), bytes); !ok) return ok;
    if (::fsync(fd.get()) != 0) return fail(CoreError::io_errno(errno));
    if (fd.close() != 0) return fail(CoreError::io_errno(errno));
    return {};
}

Status create_private_file(const fs::path& path, unsigned mode) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (fd.get() < 0) return fail(CoreError::io_errno(errno));
    if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return fail(CoreError::io_errno(errno));
    return {};
}

Result<std::optional<std::vector<uint8_t>>> read_file_if_exists(const fs::path& path, size_t max_bytes) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        return fail(CoreError::io_errno(errno));
    }
    std::vector<uint8_t> out;
    uint8_t buf[4096];
    while (out.size() < max_bytes) {
        const ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, max_bytes - out.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(CoreError::io_errno(errno));
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

Status copy_file_synced(const fs::path& from, const fs::path& to, unsigned mode) {
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return fail(CoreError::io_errno(errno));
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (out.get() < 0) return fail(CoreError::io_errno(errno));
    if (::fchmod(out.get(), static_cast<mode_t>(mode)) != 0) return fail(CoreError::io_errno(errno));
    std::vector<uint8_t> buf(1 << 16);
    for (;;) {
        const ssize_t n = ::read(in.get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(CoreError::io_errno(errno));
        if (n == 0) break;
        if (auto ok = write_all(out.get(), std::span(buf.data(), static_cast<size_t>(n))); !ok) return ok;
    }
    if (::fsync(out.get()) != 0) return fail(CoreError::io_errno(errno));
    if (out.close() != 0) return fail(CoreError::io_errno(errno));
    return {};
}

Status replace_file(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(CoreError::io_errno(errno));
    const fs::path dir = to.parent_path().empty() ? fs::path(".") : to.parent_path();
    return sync_dir(dir);
}

Status create_private_dir(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(CoreError::io(ec));
    if (::chmod(dir.c_str(), 0700) != 0) return fail(CoreError::io_errno(errno));
    return {};
}

namespace {
constexpr size_t kMasterSize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr uint8_t kSealVersion = 0x01;
using SecretKey = std::array<uint8_t, 32>;

CoreError vault_error(std::string_view what) { return CoreError::key_vault(std::string(what)); }
CoreError vault_errno(std::string_view what, int err) {
    return CoreError::key_vault(fmt::format("{} : {}", what, std::strerror(err)));
}

// Wipes a secret on every way out of the scope that holds it.
struct Wiped {
    SecretKey bytes{};
    ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Reads the master secret. Only a missing file is "absent"; anything else is an error, so that a secret that
// exists but cannot be read is never replaced.
Result<bool> read_master(const fs::path& path, SecretKey& out) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return false;
        return fail(vault_errno("secret maître illisible", errno));
    }
    std::array<uint8_t, kMasterSize + 1> buf{};
    size_t got = 0;
    while (got < buf.size()) {
        const ssize_t n = ::read(fd.get(), buf.data() + got, buf.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(vault_errno("secret maître illisible", errno));
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    const bool right_size = got == kMasterSize;
    std::copy_n(buf.begin(), kMasterSize, out.begin());
    OPENSSL_cleanse(buf.data(), buf.size());
    if (!right_size) return fail(vault_error("secret maître de taille invalide"));
    return true;
}

// Creates the master secret unless another process got there first; either way answers the one on disk.
Status create_master(const fs::path& path, SecretKey& out) {
    if (auto ok = create_private_dir(path.parent_path()); !ok)
        return fail(vault_error(fmt::format("dossier du secret maître : {}", ok.error().text)));
    Wiped fresh;
    if (auto ok = random_bytes(fresh.bytes); !ok) return ok;
    const fs::path tmp = path.string() + fmt::format(".{}.tmp", ::getpid());
    if (auto ok = write_file_synced(tmp, fresh.bytes, 0600); !ok) {
        ::unlink(tmp.c_str());
        return fail(vault_error(fmt::format("écriture du secret maître : {}", ok.error().text)));
    }
    // link() never replaces an existing secret, unlike rename().
    const int linked = ::link(tmp.c_str(), path.c_str());
    const int link_err = errno;
    ::unlink(tmp.c_str());
    if (linked != 0 && link_err != EEXIST) return fail(vault_errno("écriture du secret maître", link_err));
    if (auto ok = sync_dir(path.parent_path()); !ok)
        return fail(vault_error(fmt::format("écriture du secret maître : {}", ok.error().text)));
    auto found = read_master(path, out);
    if (!found) return fail(found.error());
    if (!*found) return fail(vault_error("secret maître disparu"));
    return {};
}

std::string openssl_error(std::string_view what) {
    char buf[256] = "";
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    ERR_clear_error();
    return fmt::format("{} : {}", what, buf);
}

Status derive_kek(const SecretKey& master, const UserKeyScope& scope, std::string_view label, SecretKey& kek) {
    std::string info = fmt::format("quillabrook-vault-v1|{}|{}", scope.machine_id, scope.uid);
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), EVP_KDF_free);
    if (!kdf) return fail(vault_error(openssl_error("HKDF")));
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()), EVP_KDF_CTX_free);
    if (!ctx) return fail(vault_error(openssl_error("HKDF")));
    char digest[] = "SHA256";
    std::string salt(label);
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(master.data()), master.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_KDF_derive(ctx.get(), kek.data(), kek.size(), params) != 1)
        return fail(vault_error(openssl_error("HKDF")));
    return {};
}

// Loads the master secret (creating it only when asked) and derives this scope's key-encryption key.
Status user_kek(const UserKeyScope& scope, std::string_view label, bool create, SecretKey& kek) {
    Wiped master;
    auto found = read_master(scope.master_file, master.bytes);
    if (!found) return fail(found.error());
    if (!*found) {
        if (!create) return fail(vault_error("secret maître absent"));
        if (auto ok = create_master(scope.master_file, master.bytes); !ok) return ok;
    }
    return derive_kek(master.bytes, scope, label, kek);
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
CipherCtx new_cipher_ctx() { return CipherCtx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free); }
int as_int(size_t n) { return static_cast<int>(n); }
}  // namespace

Result<UserKeyScope> current_user_key_scope() {
    std::ifstream in("/etc/machine-id");
    std::string id;
    if (!in || !std::getline(in, id) || id.empty()) return fail(vault_error("identifiant de machine illisible"));
    return UserKeyScope{config_home() / "Quillabrook" / "vault-master.key", id, static_cast<uint32_t>(::getuid())};
}

Result<std::vector<uint8_t>> protect_for_user(const UserKeyScope& scope, std::span<const uint8_t> data,
                                              std::string_view label) {
    Wiped kek;
    if (auto ok = user_kek(scope, label, true, kek.bytes); !ok) return fail(ok.error());
    std::vector<uint8_t> sealed(1 + kNonceSize + data.size() + kTagSize);
    sealed[0] = kSealVersion;
    uint8_t* nonce = sealed.data() + 1;
    uint8_t* body = nonce + kNonceSize;
    if (auto ok = random_bytes(std::span(nonce, kNonceSize)); !ok) return fail(ok.error());

    CipherCtx ctx = new_cipher_ctx();
    int len = 0;
    const auto* aad = reinterpret_cast<const uint8_t*>(label.data());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, kek.bytes.data(), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad, as_int(label.size())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), body, &len, data.data(), as_int(data.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), body + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, as_int(kTagSize), body + data.size()) != 1)
        return fail(vault_error(openssl_error("chiffrement")));
    return sealed;
}

Result<std::vector<uint8_t>> unprotect_for_user(const UserKeyScope& scope, std::span<const uint8_t> sealed,
                                                std::string_view label) {
    if (sealed.size() < 1 + kNonceSize + kTagSize || sealed[0] != kSealVersion)
        return fail(vault_error("données scellées invalides"));
    Wiped kek;
    if (auto ok = user_kek(scope, label, false, kek.bytes); !ok) return fail(ok.error());
    const uint8_t* nonce = sealed.data() + 1;
    const uint8_t* body = nonce + kNonceSize;
    const size_t body_size = sealed.size() - 1 - kNonceSize - kTagSize;
    std::vector<uint8_t> plain(body_size);

    CipherCtx ctx = new_cipher_ctx();
    int len = 0;
    const auto* aad = reinterpret_cast<const uint8_t*>(label.data());
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, kek.bytes.data(), nonce) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad, as_int(label.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), plain.data(), &len, body, as_int(body_size)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, as_int(kTagSize),
                            const_cast<uint8_t*>(body + body_size)) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &len) == 1;
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        ERR_clear_error();
        return fail(vault_error("déchiffrement refusé (autre utilisateur, autre poste, autre étiquette ou données abîmées)"));
    }
    return plain;
}

}  // namespace pos::winsys

#include <dirent.h>
#include <sys/statvfs.h>

#include <map>

namespace pos::winsys {

namespace {
// Whether one of this process's open descriptors refers to the same file as `target`.
bool held_open_by_us(const struct stat& target) {
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds) return false;
    bool held = false;
    while (const dirent* entry = ::readdir(fds)) {
        if (entry->d_name[0] == '.') continue;
        struct stat st {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (::stat(link.c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino) {
            held = true;
            break;
        }
    }
    ::closedir(fds);
    return held;
}
}  // namespace

Status remove_file_unless_open(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return fail(CoreError::io_errno(errno));
    }
    if (S_ISREG(st.st_mode) && held_open_by_us(st)) return fail(CoreError::io_errno(EBUSY));
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(CoreError::io_errno(errno));
    return {};
}

namespace {

std::optional<std::string> first_line_of(const char* path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    return line;
}

// "key : value" lines of the first processor block of /proc/cpuinfo.
std::map<std::string, std::string> first_cpu_block() {
    std::map<std::string, std::string> fields;
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line) && !line.empty()) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        auto key = line.substr(0, colon);
        key.erase(key.find_last_not_of(" \t") + 1);
        auto value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        fields.emplace(std::move(key), std::move(value));
    }
    return fields;
}

}  // namespace

MachineFacts machine_facts() {
    MachineFacts facts;
    facts.machine_id = first_line_of("/etc/machine-id");
    facts.board_vendor = first_line_of("/sys/class/dmi/id/board_vendor");
    facts.board_name = first_line_of("/sys/class/dmi/id/board_name");
    facts.product_name = first_line_of("/sys/class/dmi/id/product_name");

    const auto cpu = first_cpu_block();
    auto field = [&](const char* name) -> std::optional<std::string> {
        auto it = cpu.find(name);
        if (it == cpu.end()) return std::nullopt;
        return it->second;
    };
    facts.cpu_name = field("model name");
    const auto vendor = field("vendor_id"), family = field("cpu family"), model = field("model"),
               stepping = field("stepping");
    if (vendor && family && model && stepping)
        facts.cpu_identifier = *vendor + " Family " + *family + " Model " + *model + " Stepping " + *stepping;

    struct statvfs vfs {};
    if (::statvfs("/", &vfs) == 0) facts.system_volume_serial = static_cast<uint32_t>(vfs.f_fsid);
    return facts;
}

}  // namespace pos::winsys

#include <cstdio>

namespace pos::winsys {

Result<fs::path> running_program() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(CoreError::io(ec));
    return self;
}

Status switch_link(const fs::path& link, const fs::path& target) {
    uint64_t nonce = 0;
    if (auto drawn = random_bytes(std::span(reinterpret_cast<uint8_t*>(&nonce), sizeof nonce)); !drawn) return drawn;
    // A name of its own, so that two switches at once never take each other's new link.
    const fs::path fresh = link.string() + fmt::format(".{:016x}.new", nonce);
    if (::symlink(target.c_str(), fresh.c_str()) != 0) return fail(CoreError::io_errno(errno));
    if (auto moved = replace_file(fresh, link); !moved) {
        ::unlink(fresh.c_str());
        return moved;
    }
    return {};
}

Status move_dir_into_place(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        if (errno != EEXIST && errno != ENOTEMPTY) return fail(CoreError::io_errno(errno));
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0)
            return fail(CoreError::io_errno(errno));
    }
    return sync_dir(to.parent_path());
}

CoreError replace_process(const fs::path& program) {
    std::vector<std::string> args;
    {
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        for (std::string arg; std::getline(in, arg, '\0');) args.push_back(std::move(arg));
    }
    if (args.empty()) return CoreError::io("arguments du programme illisibles");
    args[0] = program.string();
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    return CoreError::io_errno(errno);
}

}  // namespace pos::winsys
