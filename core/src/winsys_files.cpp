// Files: the owned descriptor, durable writes and copies flushed before they show, private files and folders, and
// removal that spares a file this process holds open.
#include "core/src/winsys.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace pos::winsys {

namespace fs = std::filesystem;

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

int Fd::close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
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

// Opened for writing with exactly `mode`: a file left by an earlier run keeps its old mode through O_CREAT.
Result<Fd> open_with_mode(const fs::path& path, int flags, unsigned mode) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, static_cast<mode_t>(mode)));
    if (fd.get() < 0) return fail(CoreError::io_errno(errno));
    if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return fail(CoreError::io_errno(errno));
    return fd;
}

// A write is durable only once both the flush and the close have succeeded.
Status flush_and_close(Fd& fd) {
    if (::fsync(fd.get()) != 0) return fail(CoreError::io_errno(errno));
    if (fd.close() != 0) return fail(CoreError::io_errno(errno));
    return {};
}
}  // namespace

Status sync_file(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0) return fail(CoreError::io_errno(errno));
    return flush_and_close(fd);
}

Status write_file_synced(const fs::path& path, std::span<const uint8_t> bytes, unsigned mode) {
    auto fd = open_with_mode(path, O_TRUNC, mode);
    if (!fd) return fail(fd.error());
    if (auto ok = write_all(fd->get(), bytes); !ok) return ok;
    return flush_and_close(*fd);
}

Status append_file_synced(const fs::path& path, std::span<const uint8_t> bytes, unsigned mode) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (fd.get() < 0) return fail(CoreError::io_errno(errno));
    if (auto ok = write_all(fd.get(), bytes); !ok) return ok;
    return flush_and_close(fd);
}

Status create_private_file(const fs::path& path, unsigned mode) {
    auto fd = open_with_mode(path, 0, mode);
    if (!fd) return fail(fd.error());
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
    auto out = open_with_mode(to, O_TRUNC, mode);
    if (!out) return fail(out.error());
    std::vector<uint8_t> buf(1 << 16);
    for (;;) {
        const ssize_t n = ::read(in.get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(CoreError::io_errno(errno));
        if (n == 0) break;
        if (auto ok = write_all(out->get(), std::span(buf.data(), static_cast<size_t>(n))); !ok) return ok;
    }
    return flush_and_close(*out);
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

}  // namespace pos::winsys
