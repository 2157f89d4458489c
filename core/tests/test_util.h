#pragma once
// Helpers shared by the core tests: fresh folders and the environment that points the user key protection there.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace pos::testing {

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "pos-core-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        path_ = tmpl;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// A tmpfs of exactly `bytes`, mounted in a mount namespace of this test's own, so nothing outlives the test; the
// programs the test starts see it too.
class PrivateTmpfs {
public:
    PrivateTmpfs(const std::filesystem::path& at, uint64_t bytes) : at_(at) {
        std::filesystem::create_directories(at);
        mounted_ = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0;
    }
    ~PrivateTmpfs() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    PrivateTmpfs(const PrivateTmpfs&) = delete;
    PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;
    bool mounted() const { return mounted_; }
    // Writes a file of zeros until the file system has no room left; answers the file.
    std::filesystem::path fill() const {
        const std::filesystem::path file = at_ / "filler";
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const std::vector<char> zeros(65536, 0);
        for (size_t size = zeros.size(); fd >= 0 && size > 0; size /= 2)
            while (::write(fd, zeros.data(), size) == static_cast<ssize_t>(size)) {}
        if (fd >= 0) ::close(fd);
        return file;
    }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

// Points XDG_CONFIG_HOME at a fresh folder for the life of the object, so no test touches a real master secret.
class ConfigHome {
public:
    ConfigHome() {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        if (old) old_ = old;
        had_old_ = old != nullptr;
        ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    }
    ~ConfigHome() {
        if (had_old_) ::setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
        else ::unsetenv("XDG_CONFIG_HOME");
    }
    std::filesystem::path master_file() const { return dir_.path() / "Quillabrook" / "vault-master.key"; }
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
    std::string old_;
    bool had_old_ = false;
};

inline std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// This process's environment with the given "NAME=value" entries put in place of any of the same name, ready for
// posix_spawn; the strings live as long as the object.
class ChildEnvironment {
public:
    explicit ChildEnvironment(const std::vector<std::string>& overrides) {
        for (char** e = environ; *e; ++e) {
            const std::string_view entry(*e);
            const auto named = [&](const std::string& o) { return entry.starts_with(o.substr(0, o.find('=') + 1)); };
            if (std::none_of(overrides.begin(), overrides.end(), named)) entries_.emplace_back(entry);
        }
        entries_.insert(entries_.end(), overrides.begin(), overrides.end());
        for (auto& entry : entries_) pointers_.push_back(entry.data());
        pointers_.push_back(nullptr);
    }
    char** envp() { return pointers_.data(); }

private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};

inline unsigned file_mode(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Polls `done` until it holds or the time is up; answers its last value.
inline bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// Arrays nested `depth` deep, built without recursion: a copy of a value this deep would recurse as deep as it goes.
inline nlohmann::json nested_arrays(size_t depth) {
    nlohmann::json root = nlohmann::json::array();
    nlohmann::json* at = &root;
    for (size_t i = 1; i < depth; ++i) at = &at->emplace_back(nlohmann::json::array());
    return root;
}

}  // namespace pos::testing
