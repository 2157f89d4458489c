// What the machine tells about itself: the system's product name and build, and the facts of the machine
// fingerprint.
#include "core/src/winsys.h"

#include <sys/statvfs.h>
#include <sys/utsname.h>

#include <fstream>
#include <map>

namespace pos::winsys {

namespace fs = std::filesystem;

// Gathers descriptive facts from os-release, uname, /proc, sysfs and statvfs, reading them anew on
// each call. A source that cannot be read leaves its value empty or unset instead of failing the
// caller. Only os_product_name works below a given root; machine_facts reads the live system and
// builds its processor fields from a map of /proc/cpuinfo.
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

namespace {

std::optional<std::string> first_line_of(const char* path) {
    std::ifstream in(path);
    std::string line;
    // An empty file counts as absent, whereas a blank first line gives a present but empty string.
    if (!in || !std::getline(in, line)) return std::nullopt;
    return line;
}

// "key : value" lines of the first processor block of /proc/cpuinfo.
std::map<std::string, std::string> first_cpu_block() {
    std::map<std::string, std::string> fields;
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    // A blank line closes each processor's block, so reading stops after the first.
    while (std::getline(in, line) && !line.empty()) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        auto key = line.substr(0, colon);
        // Keys are padded before the colon: "cpu family\t: 6" becomes "cpu family" and "6". With
        // nothing but blanks, npos + 1 wraps to 0 and the whole key is erased.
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
    // All four parts or nothing, so a partial identifier never appears. A full one reads
    // "GenuineIntel Family 6 Model 158 Stepping 10".
    if (vendor && family && model && stepping)
        facts.cpu_identifier = *vendor + " Family " + *family + " Model " + *model + " Stepping " + *stepping;

    struct statvfs vfs {};
    // The cast keeps the low 32 bits: 0x1122334455667788 gives 0x55667788.
    if (::statvfs("/", &vfs) == 0) facts.system_volume_serial = static_cast<uint32_t>(vfs.f_fsid);
    return facts;
}

}  // namespace pos::winsys
