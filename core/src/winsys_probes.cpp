// What the prerequisite checks read from the machine. Paths are taken below a root folder so that tests can lay
// out a tree of their own.
#include <grp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "core/src/utf8.h"
#include "core/src/winsys.h"

namespace pos::winsys {

namespace fs = std::filesystem;

namespace {

std::string trimmed(std::string_view s) { return std::string(trim_unicode_whitespace(s)); }

std::optional<std::vector<std::string>> read_lines(const fs::path& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
    if (in.bad()) return std::nullopt;
    return lines;
}

std::optional<std::string> first_line(const fs::path& path) {
    auto lines = read_lines(path);
    if (!lines || lines->empty()) return std::nullopt;
    return trimmed(lines->front());
}

// A shell-style value of os-release: quotes removed, backslash escapes kept literal.
std::string unquoted(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// Key=Value lines of the [Login] section into `into`.
void read_login_section(const std::vector<std::string>& lines, LogindIdle& into) {
    bool in_login = false;
    for (const auto& raw : lines) {
        const std::string line = trimmed(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.front() == '[') {
            in_login = line == "[Login]";
            continue;
        }
        const auto eq = line.find('=');
        if (!in_login || eq == std::string::npos) continue;
        const std::string key = trimmed(std::string_view(line).substr(0, eq));
        std::string value = trimmed(std::string_view(line).substr(eq + 1));
        if (key == "IdleAction") into.action = std::move(value);
        else if (key == "IdleActionSec") into.delay = std::move(value);
    }
}

// The first logind.conf of these folders; systemd 252 looks only in /etc, where Debian 12 ships it, and later
// versions fall back to the others.
std::optional<fs::path> logind_main_file(const fs::path& root) {
    for (const std::string_view folder : {"etc", "run", "usr/local/lib", "usr/lib"}) {
        fs::path main = root / folder / "systemd/logind.conf";
        std::error_code ec;
        if (fs::exists(main, ec)) return main;
    }
    return std::nullopt;
}

// The *.conf files of logind.conf.d in systemd's folders, most binding first: a name in an earlier folder hides
// the same name in a later one (an empty file or a link to /dev/null masks it), and all are read in the order of
// their names, whatever their folder. Debian's systemd also looks in /lib.
std::vector<fs::path> logind_drop_ins(const fs::path& root) {
    std::map<std::string, fs::path> by_name;
    for (const std::string_view folder : {"etc", "run", "usr/local/lib", "usr/lib", "lib"}) {
        std::error_code ec;
        for (fs::directory_iterator it(root / folder / "systemd/logind.conf.d", ec), end; !ec && it != end;
             it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (!name.starts_with('.') && name.ends_with(".conf")) by_name.emplace(std::move(name), it->path());
        }
    }
    std::vector<fs::path> files;
    for (auto& [name, path] : by_name) files.push_back(std::move(path));
    return files;
}

}  // namespace

fs::path os_release_file(const fs::path& root) {
    const fs::path etc = root / "etc/os-release";
    std::error_code ec;
    if (!fs::exists(etc, ec) && !ec) return root / "usr/lib/os-release";
    return etc;
}

std::optional<OsRelease> read_os_release(const fs::path& root) {
    auto lines = read_lines(os_release_file(root));
    if (!lines) return std::nullopt;
    std::optional<std::string> id, version;
    for (const auto& line : *lines) {
        if (line.starts_with("ID=")) id = unquoted(trimmed(line.substr(3)));
        else if (line.starts_with("VERSION_ID=")) version = unquoted(trimmed(line.substr(11)));
    }
    if (!id || id->empty()) return std::nullopt;
    return OsRelease{std::move(*id), std::move(version)};
}

std::string machine_architecture() {
    utsname u{};
    if (::uname(&u) != 0) return {};
    return u.machine;
}

std::optional<std::string> disk_rotational(const fs::path& root, const fs::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
    std::error_code ec;
    fs::path device = fs::canonical(root / fmt::format("sys/dev/block/{}:{}", major(st.st_dev), minor(st.st_dev)), ec);
    if (ec) return std::nullopt;
    // A partition's queue belongs to the disk above it.
    if (fs::exists(device / "partition", ec)) device = device.parent_path();
    return first_line(device / "queue/rotational");
}

AccountFacts account_facts(const fs::path& root) {
    AccountFacts facts;
    facts.uid = static_cast<uint32_t>(::getuid());
    std::vector<gid_t> gids(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
    gids.resize(static_cast<size_t>(std::max(::getgroups(static_cast<int>(gids.size()), gids.data()), 0)));
    gids.push_back(::getegid());
    gids.push_back(::getgid());
    for (const auto& line : read_lines(root / "etc/group").value_or(std::vector<std::string>{})) {
        // name:password:gid:members
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? first : line.find(':', first + 1);
        const auto third = second == std::string::npos ? second : line.find(':', second + 1);
        if (third == std::string::npos) continue;
        gid_t gid = 0;
        const char* begin = line.data() + second + 1;
        const char* end = line.data() + third;
        if (const auto [ptr, e] = std::from_chars(begin, end, gid); e != std::errc() || ptr != end) continue;
        if (std::find(gids.begin(), gids.end(), gid) != gids.end()) facts.groups.push_back(line.substr(0, first));
    }
    return facts;
}

std::optional<std::string> time_zone_name(const fs::path& root) {
    std::error_code ec;
    const std::string target = fs::read_symlink(root / "etc/localtime", ec).string();
    constexpr std::string_view marker = "zoneinfo/";
    const auto at = target.rfind(marker);
    if (ec || at == std::string::npos) return first_line(root / "etc/timezone");
    std::string_view zone = std::string_view(target).substr(at + marker.size());
    // posix/ and right/ hold the zones once more (right/ counting leap seconds): either is the zone itself.
    for (const std::string_view variant : {"posix/", "right/"})
        if (zone.starts_with(variant)) {
            zone.remove_prefix(variant.size());
            break;
        }
    return std::string(zone);
}

std::optional<LogindIdle> logind_idle(const fs::path& root) {
    std::vector<fs::path> files = logind_drop_ins(root);
    if (auto main = logind_main_file(root)) files.insert(files.begin(), std::move(*main));

    LogindIdle idle;
    bool any = false;
    for (const auto& file : files) {
        auto lines = read_lines(file);
        if (!lines) continue;
        any = true;
        read_login_section(*lines, idle);
    }
    if (!any) return std::nullopt;
    return idle;
}

std::optional<uint64_t> free_bytes_for_user(const fs::path& folder) {
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0) return std::nullopt;
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<uint64_t>(vfs.f_bavail), static_cast<uint64_t>(vfs.f_frsize), &bytes))
        return UINT64_MAX;
    return bytes;
}

}  // namespace pos::winsys
