// The prerequisite rows: each rule on what its probe measured, then the probes on fixture trees laid out like the
// machine's own files, and free space on a real, nearly full tmpfs.
#include "core/src/prereq.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "core/tests/test_util.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using S = CheckStatus;
using testing::PrivateTmpfs;
using winsys::AccountFacts;
using winsys::LogindIdle;
using winsys::OsRelease;

std::string shown(const Check& c) { return check_to_json(c).dump(); }
std::string shown(const std::vector<Check>& checks) {
    std::string out;
    for (const auto& c : checks) out += shown(c) + "\n";
    return out;
}

constexpr uint64_t kGiB = 1ull << 30;

TEST(PrereqRules, EachRowFromWhatItsProbeMeasured) {
    struct Case { Check got, want; };
    const Case cases[] = {
        {os_check(OsRelease{"debian", "12"}), {"os", S::Ok, "debian 12"}},
        {os_check(OsRelease{"debian", "13"}), {"os", S::Ok, "debian 13"}},
        {os_check(OsRelease{"debian", "11"}), {"os", S::Error, "debian 11"}},
        {os_check(OsRelease{"debian", std::nullopt}), {"os", S::Unknown, "debian"}},
        {os_check(OsRelease{"debian", "trixie"}), {"os", S::Unknown, "debian trixie"}},
        {os_check(OsRelease{"ubuntu", "24.04"}), {"os", S::Unknown, "ubuntu 24.04"}},
        {os_check(std::nullopt), {"os", S::Unknown, std::nullopt}},
        {arch_check("x86_64"), {"arch", S::Ok, "x86_64"}},
        {arch_check("aarch64"), {"arch", S::Error, "aarch64"}},
        {arch_check("i686"), {"arch", S::Error, "i686"}},
        {ssd_check("0"), {"ssd", S::Ok, "SSD"}},
        {ssd_check("1"), {"ssd", S::Error, "HDD"}},
        {ssd_check("2"), {"ssd", S::Unknown, std::nullopt}},
        {ssd_check(std::nullopt), {"ssd", S::Unknown, std::nullopt}},
        {standard_account_check(AccountFacts{1000, {"users", "adm"}}), {"standard_account", S::Ok, "false"}},
        {standard_account_check(AccountFacts{0, {}}), {"standard_account", S::Warning, "true"}},
        {standard_account_check(AccountFacts{1000, {"users", "sudo"}}), {"standard_account", S::Warning, "true"}},
        {standard_account_check(AccountFacts{1000, {"wheel"}}), {"standard_account", S::Warning, "true"}},
        {standard_account_check(AccountFacts{1000, {"admin"}}), {"standard_account", S::Warning, "true"}},
        {timezone_check("Africa/Algiers"), {"timezone", S::Ok, "Africa/Algiers"}},
        {timezone_check("Europe/Paris"), {"timezone", S::Warning, "Europe/Paris"}},
        {timezone_check("africa/algiers"), {"timezone", S::Warning, "africa/algiers"}},
        {timezone_check(""), {"timezone", S::Warning, ""}},
        {timezone_check(std::nullopt), {"timezone", S::Warning, std::nullopt}},
        {sleep_check(std::nullopt), {"sleep", S::Unknown, std::nullopt}},
        {sleep_check(LogindIdle{}), {"sleep", S::Ok, "0"}},
        {sleep_check(LogindIdle{"ignore", "10min"}), {"sleep", S::Ok, "0"}},
        {sleep_check(LogindIdle{"lock", "5min"}), {"sleep", S::Ok, "0"}},
        {sleep_check(LogindIdle{"suspend", std::nullopt}), {"sleep", S::Warning, "1800"}},
        {sleep_check(LogindIdle{"hibernate", "15min"}), {"sleep", S::Warning, "900"}},
        {sleep_check(LogindIdle{"suspend-then-hibernate", "1h 30min"}), {"sleep", S::Warning, "5400"}},
        {sleep_check(LogindIdle{"suspend", "1.5h"}), {"sleep", S::Warning, "5400"}},
        {sleep_check(LogindIdle{"suspend", "250ms"}), {"sleep", S::Warning, "1"}},
        {sleep_check(LogindIdle{"suspend", "90.5s"}), {"sleep", S::Warning, "91"}},
        {sleep_check(LogindIdle{"hybrid-sleep", "0"}), {"sleep", S::Ok, "0"}},
        {sleep_check(LogindIdle{"sleep", "infinity"}), {"sleep", S::Ok, "0"}},
        {sleep_check(LogindIdle{"suspend", "soon"}), {"sleep", S::Warning, std::nullopt}},
        {disk_space_check(std::nullopt), {"disk_space", S::Unknown, std::nullopt}},
        {disk_space_check(5 * kGiB - 1), {"disk_space", S::Warning, "4"}},
        {disk_space_check(5 * kGiB), {"disk_space", S::Ok, "5"}},
        {disk_space_check(0), {"disk_space", S::Warning, "0"}},
        {disk_space_check(UINT64_MAX), {"disk_space", S::Ok, "17179869183"}},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(c.got), shown(c.want));
}

// Each span as `systemd-analyze timespan` reads it on Debian 12.
TEST(PrereqRules, SystemdTimeSpans) {
    constexpr uint64_t s = 1'000'000;
    struct Case { const char* text; std::optional<uint64_t> us; };
    const Case cases[] = {
        {"90", 90 * s},          {"30min", 1800 * s},      {"1h 30min", 5400 * s},   {"1h30min", 5400 * s},
        {"2 h", 7200 * s},       {" 2 h ", 7200 * s},      {"1d", 86400 * s},        {"1w", 604800 * s},
        {"1M", 2629800 * s},     {"1y", 31557600 * s},     {"250ms", 250'000},       {"1500ms", 1'500'000},
        {"1min 30s", 90 * s},    {"1 day 2 hours", 93600 * s}, {"7hr", 25200 * s},   {"5 min5s", 305 * s},
        {"1h30", 3630 * s},      {"12 34", 46 * s},        {"+5", 5 * s},            {"0", 0},
        {"1µs", 1},              {"1μs", 1},               {"1usec", 1},             {"1msec", 1'000},
        // fractions
        {"1.5h", 5400 * s},      {".5h", 1800 * s},        {"01.50h", 5400 * s},     {"1.5", 1'500'000},
        {"0.5 ms", 500},         {"1.5M", 3'944'700 * s},  {"1.23456789s", 1'234'567}, {"0.0000001s", 0},
        {"1.99999999999h", 7'199'999'991}, {"1 .5", 1'500'000}, {"1.5s.5", 2 * s},
        {"infinity", TIMESPAN_INFINITY}, {" infinity ", TIMESPAN_INFINITY},
        {"9223372036854775807us", 9'223'372'036'854'775'807}, {"584541y", 18'446'711'061'600'000'000u},
        // refused
        {"", std::nullopt},      {"abc", std::nullopt},    {"5 parsecs", std::nullopt}, {"-5", std::nullopt},
        {" -1s", std::nullopt},  {"5 -3", std::nullopt},   {"1.h", std::nullopt},    {"3.sec", std::nullopt},
        {"1.5.5", std::nullopt}, {".", std::nullopt},      {"+", std::nullopt},      {"5secs", std::nullopt},
        {"1Msec", std::nullopt}, {"1mo", std::nullopt},    {"1W", std::nullopt},     {"1e3", std::nullopt},
        {"0x10", std::nullopt},  {"1,5h", std::nullopt},   {"1ns", std::nullopt},    {"infinity 5", std::nullopt},
        {"99999999999999999999", std::nullopt}, {"9223372036854775808", std::nullopt},
        {"584542y", std::nullopt}, {"999999999999y", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(timespan_microseconds(c.text), c.us) << c.text;
}

// A folder laid out like the root of a machine.
class Tree {
public:
    const fs::path& root() const { return dir_.path(); }
    void file(const std::string& rel, const std::string& text) {
        fs::create_directories((root() / rel).parent_path());
        std::ofstream(root() / rel, std::ios::trunc) << text;
    }
    void link(const std::string& rel, const std::string& target) {
        fs::create_directories((root() / rel).parent_path());
        fs::remove(root() / rel);
        fs::create_symlink(target, root() / rel);
    }
    void remove(const std::string& rel) { fs::remove_all(root() / rel); }
    // The sysfs entries of the disk that holds `folder`, its queue saying `rotational` (nothing: no queue file).
    void disk_of(const fs::path& folder, std::optional<std::string> rotational, bool partition = true) {
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        remove("sys");
        const std::string disk = "sys/devices/virtual/block/vdz";
        if (rotational) file(disk + "/queue/rotational", *rotational + "\n");
        else file(disk + "/size", "0\n");
        if (partition) file(disk + "/vdz1/partition", "1\n");
        link(fmt::format("sys/dev/block/{}:{}", major(st.st_dev), minor(st.st_dev)),
             partition ? "../../devices/virtual/block/vdz/vdz1" : "../../devices/virtual/block/vdz");
    }

private:
    testing::TempDir dir_;
};

TEST(PrereqProbes, OsReleaseAndDisk) {
    Tree t;
    struct OsCase { const char* os_release; Check want; };
    const OsCase os_cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\nID=debian\n", {"os", S::Ok, "debian 12"}},
        {"ID='debian'\nVERSION_ID=11\n", {"os", S::Error, "debian 11"}},
        {"ID=debian\nPRETTY_NAME=\"Debian GNU/Linux trixie/sid\"\n", {"os", S::Unknown, "debian"}},
        {"NAME=\"Ubuntu\"\nID=ubuntu\nID_LIKE=debian\nVERSION_ID=\"24.04\"\n", {"os", S::Unknown, "ubuntu 24.04"}},
        {"PRETTY_NAME=\"no id\"\n", {"os", S::Unknown, std::nullopt}},
    };
    for (const auto& c : os_cases) {
        t.file("usr/lib/os-release", c.os_release);
        t.link("etc/os-release", "../usr/lib/os-release");  // as Debian lays it out
        EXPECT_EQ(shown(os_check(winsys::read_os_release(t.root()))), shown(c.want)) << c.os_release;
    }
    // Without etc/os-release systemd reads usr/lib/os-release; an etc/os-release that is there wins over it.
    t.file("usr/lib/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\nVERSION_ID=\"12\"\n");
    t.remove("etc/os-release");
    EXPECT_EQ(shown(os_check(winsys::read_os_release(t.root()))), shown({"os", S::Ok, "debian 12"}));
    EXPECT_EQ(winsys::os_product_name(t.root()), "Debian GNU/Linux 12 (bookworm)");
    t.file("etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 11 (bullseye)\"\nID=debian\nVERSION_ID=\"11\"\n");
    EXPECT_EQ(shown(os_check(winsys::read_os_release(t.root()))), shown({"os", S::Error, "debian 11"}));
    EXPECT_EQ(winsys::os_product_name(t.root()), "Debian GNU/Linux 11 (bullseye)");
    t.remove("etc/os-release");
    t.remove("usr/lib/os-release");
    EXPECT_EQ(shown(os_check(winsys::read_os_release(t.root()))), shown({"os", S::Unknown, std::nullopt}));
    EXPECT_EQ(winsys::os_product_name(t.root()), "");

    const fs::path data = t.root() / "data";
    fs::create_directories(data);
    struct DiskCase { std::optional<std::string> rotational; bool partition; Check want; };
    const DiskCase disk_cases[] = {
        {"0", true, {"ssd", S::Ok, "SSD"}},
        {"1", true, {"ssd", S::Error, "HDD"}},
        {"0", false, {"ssd", S::Ok, "SSD"}},
        {"1", false, {"ssd", S::Error, "HDD"}},
        {std::nullopt, true, {"ssd", S::Unknown, std::nullopt}},
    };
    for (const auto& c : disk_cases) {
        t.disk_of(data, c.rotational, c.partition);
        EXPECT_EQ(shown(ssd_check(winsys::disk_rotational(t.root(), data))), shown(c.want))
            << c.rotational.value_or("none") << (c.partition ? " on a partition" : " on a whole disk");
    }
    t.remove("sys");
    EXPECT_EQ(shown(ssd_check(winsys::disk_rotational(t.root(), data))), shown({"ssd", S::Unknown, std::nullopt}));
}

TEST(PrereqProbes, TimeZoneSleepAndGroups) {
    Tree t;
    EXPECT_EQ(shown(timezone_check(winsys::time_zone_name(t.root()))), shown({"timezone", S::Warning, std::nullopt}));
    struct ZoneCase { const char* link; const char* timezone_file; Check want; };
    const ZoneCase zone_cases[] = {
        {"/usr/share/zoneinfo/Africa/Algiers", nullptr, {"timezone", S::Ok, "Africa/Algiers"}},
        {"/usr/share/zoneinfo/posix/Africa/Algiers", nullptr, {"timezone", S::Ok, "Africa/Algiers"}},
        {"../usr/share/zoneinfo/right/Africa/Algiers", nullptr, {"timezone", S::Ok, "Africa/Algiers"}},
        {"/usr/share/zoneinfo/posix/Europe/Paris", nullptr, {"timezone", S::Warning, "Europe/Paris"}},
        {"/usr/share/zoneinfo/posixrules", nullptr, {"timezone", S::Warning, "posixrules"}},
        {"../usr/share/zoneinfo/Europe/Paris", "Africa/Algiers\n", {"timezone", S::Warning, "Europe/Paris"}},
        {"/etc/alternative-time", "Africa/Algiers\n", {"timezone", S::Ok, "Africa/Algiers"}},
        {nullptr, "Etc/UTC\n", {"timezone", S::Warning, "Etc/UTC"}},
    };
    for (const auto& c : zone_cases) {
        t.remove("etc/localtime");
        t.remove("etc/timezone");
        if (c.link) t.link("etc/localtime", c.link);
        else t.file("etc/localtime", "TZif2");
        if (c.timezone_file) t.file("etc/timezone", c.timezone_file);
        EXPECT_EQ(shown(timezone_check(winsys::time_zone_name(t.root()))), shown(c.want));
    }

    // Files by their path below the root; a text of "->" followed by a target is a symbolic link.
    struct SleepCase { const char* why; std::vector<std::pair<std::string, std::string>> files; Check want; };
    const std::string main = "etc/systemd/logind.conf";
    const std::string etc = "etc/systemd/logind.conf.d/", run = "run/systemd/logind.conf.d/",
                      local = "usr/local/lib/systemd/logind.conf.d/", usr = "usr/lib/systemd/logind.conf.d/";
    const SleepCase sleep_cases[] = {
        {"nothing to read", {}, {"sleep", S::Unknown, std::nullopt}},
        {"Debian's own file", {{main, "[Login]\n#IdleAction=ignore\n#IdleActionSec=30min\n"}}, {"sleep", S::Ok, "0"}},
        {"logind's default delay", {{main, "[Login]\nIdleAction=suspend\n"}}, {"sleep", S::Warning, "1800"}},
        {"another section", {{main, "[Other]\nIdleAction=suspend\n[Login]\nKillUserProcesses=no\n"}},
         {"sleep", S::Ok, "0"}},
        {"drop-ins after the main file",
         {{main, "[Login]\nIdleAction=suspend\n"}, {etc + "10-delay.conf", "[Login]\nIdleActionSec = 20min\n"},
          {etc + "20-off.conf", "[Login]\nIdleAction=ignore\n"}},
         {"sleep", S::Ok, "0"}},
        {"only .conf files that are not hidden",
         {{etc + "50-till.conf", "[Login]\nIdleAction=hibernate\n"}, {etc + "99-notes.txt", "[Login]\nIdleAction=ignore\n"},
          {etc + ".00-hidden.conf", "[Login]\nIdleActionSec=90\n"}},
         {"sleep", S::Warning, "1800"}},
        {"a fractional delay", {{main, "[Login]\nIdleAction=suspend\nIdleActionSec=1.5h\n"}},
         {"sleep", S::Warning, "5400"}},
        {"a drop-in in /run", {{main, "[Login]\n"}, {run + "50-suspend.conf", "[Login]\nIdleAction=suspend\n"}},
         {"sleep", S::Warning, "1800"}},
        {"a drop-in in /usr/lib", {{usr + "10-vendor.conf", "[Login]\nIdleAction=hibernate\nIdleActionSec=10min\n"}},
         {"sleep", S::Warning, "600"}},
        {"names in order across folders",
         {{usr + "90-vendor.conf", "[Login]\nIdleAction=suspend\n"}, {etc + "60-off.conf", "[Login]\nIdleAction=ignore\n"},
          {local + "70-delay.conf", "[Login]\nIdleActionSec=5min\n"}},
         {"sleep", S::Warning, "300"}},
        {"the same name in /etc hides /run and /usr/lib",
         {{usr + "50-x.conf", "[Login]\nIdleAction=suspend\n"}, {run + "50-x.conf", "[Login]\nIdleAction=hibernate\n"},
          {etc + "50-x.conf", "[Login]\nIdleActionSec=2min\n"}},
         {"sleep", S::Ok, "0"}},
        {"/run hides /usr/lib", {{usr + "50-x.conf", "[Login]\nIdleAction=ignore\n"}, {run + "50-x.conf", "[Login]\nIdleAction=suspend\n"}},
         {"sleep", S::Warning, "1800"}},
        {"masked by a link to /dev/null",
         {{usr + "50-x.conf", "[Login]\nIdleAction=suspend\n"}, {etc + "50-x.conf", "->/dev/null"}},
         {"sleep", S::Ok, "0"}},
        {"the main file from /usr/lib when /etc has none",
         {{"usr/lib/systemd/logind.conf", "[Login]\nIdleAction=suspend\nIdleActionSec=1min\n"}},
         {"sleep", S::Warning, "60"}},
        {"/etc's main file over /usr/lib's",
         {{"usr/lib/systemd/logind.conf", "[Login]\nIdleAction=suspend\n"}, {main, "[Login]\nIdleAction=lock\n"}},
         {"sleep", S::Ok, "0"}},
    };
    for (const auto& c : sleep_cases) {
        for (const char* folder : {"etc/systemd", "run/systemd", "usr/local/lib/systemd", "usr/lib/systemd"}) t.remove(folder);
        for (const auto& [name, text] : c.files) {
            if (text.starts_with("->")) t.link(name, text.substr(2));
            else t.file(name, text);
        }
        EXPECT_EQ(shown(sleep_check(winsys::logind_idle(t.root()))), shown(c.want)) << c.why;
    }

    const uint32_t gid = ::getgid();
    t.file("etc/group", fmt::format("root:x:999999:\nbad line\nsudo:x:{}:someone\nusers:x:100:\n", gid));
    auto facts = winsys::account_facts(t.root());
    EXPECT_EQ(facts.uid, ::getuid());
    EXPECT_EQ(facts.groups, std::vector<std::string>{"sudo"});
    EXPECT_EQ(shown(standard_account_check({1000, facts.groups})), shown({"standard_account", S::Warning, "true"}));
    t.file("etc/group", fmt::format("staff:x:{}:\n", gid));
    EXPECT_EQ(shown(standard_account_check({1000, winsys::account_facts(t.root()).groups})),
              shown({"standard_account", S::Ok, "false"}));
}

TEST(PrereqProbes, TenRowsOnAFixtureTreeAndANearlyFullDisk) {
    Tree t;
    const fs::path data = t.root() / "data";
    PrivateTmpfs disk(data, 5 * kGiB);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    t.file("etc/os-release", "ID=debian\nVERSION_ID=\"12\"\n");
    t.link("etc/localtime", "/usr/share/zoneinfo/Africa/Algiers");
    t.file("etc/systemd/logind.conf", "[Login]\n#IdleAction=ignore\n");
    t.disk_of(data, "0");

    const auto rows = [&](const char* free_space, S disk_status) {
        return std::vector<Check>{
            {"os", S::Ok, "debian 12"},
            arch_check(winsys::machine_architecture()),
            {"ssd", S::Ok, "SSD"},
            standard_account_check(winsys::account_facts(t.root())),
            {"timezone", S::Ok, "Africa/Algiers"},
            {"sleep", S::Ok, "0"},
            {"fast_startup", S::Unknown, std::nullopt},
            {"disk_space", disk_status, free_space},
            {"smart_app_control", S::Ok, std::nullopt},
            {"update_active_hours", S::Unknown, std::nullopt},
        };
    };
    EXPECT_EQ(shown(evaluate_prerequisites(data, t.root())), shown(rows("5", S::Ok)));
    std::ofstream(data / "one-byte") << "x";  // takes one page of the tmpfs
    EXPECT_EQ(winsys::free_bytes_for_user(data), 5 * kGiB - 4096);
    EXPECT_EQ(shown(evaluate_prerequisites(data, t.root())), shown(rows("4", S::Warning)));
}

}  // namespace
}  // namespace pos
