// The prerequisite rows, each judged from what its probe measured, and systemd time spans read as systemd reads them.
#include "core/src/prereq.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include <fmt/format.h>

namespace pos {

std::string_view check_status_name(CheckStatus status) {
    switch (status) {
        case CheckStatus::Ok: return "ok";
        case CheckStatus::Warning: return "warning";
        case CheckStatus::Error: return "error";
        case CheckStatus::Unknown: return "unknown";
    }
    return "unknown";
}

Check make_check(std::string_view id, CheckStatus status, std::optional<std::string> value) {
    return Check{std::string(id), status, std::move(value)};
}

nlohmann::ordered_json check_to_json(const Check& check) {
    nlohmann::ordered_json out;
    out["id"] = check.id;
    out["status"] = check_status_name(check.status);
    out["value"] = check.value ? nlohmann::ordered_json(*check.value) : nlohmann::ordered_json(nullptr);
    return out;
}

namespace {

constexpr uint32_t kFirstSupportedDebian = 12;

// The leading decimal number of a text such as "12" or "11.9".
std::optional<uint32_t> leading_number(std::string_view text) {
    uint32_t n = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || (ptr != text.data() + text.size() && *ptr != '.')) return std::nullopt;
    return n;
}

// systemd's table, in its order: a unit is the first entry that the text starts with, so "ms" wins over "m"
// and "1Msec" reads as a month followed by junk.
constexpr std::pair<std::string_view, uint64_t> kTimeUnits[] = {
    {"seconds", 1'000'000},       {"second", 1'000'000},       {"sec", 1'000'000},         {"s", 1'000'000},
    {"minutes", 60'000'000},      {"minute", 60'000'000},      {"min", 60'000'000},        {"months", 2'629'800'000'000},
    {"month", 2'629'800'000'000}, {"M", 2'629'800'000'000},    {"msec", 1'000},            {"ms", 1'000},
    {"m", 60'000'000},            {"hours", 3'600'000'000},    {"hour", 3'600'000'000},    {"hr", 3'600'000'000},
    {"h", 3'600'000'000},         {"days", 86'400'000'000},    {"day", 86'400'000'000},    {"d", 86'400'000'000},
    {"weeks", 604'800'000'000},   {"week", 604'800'000'000},   {"w", 604'800'000'000},     {"years", 31'557'600'000'000},
    {"year", 31'557'600'000'000}, {"y", 31'557'600'000'000},   {"usec", 1},                {"us", 1},
    {"\u03bcs", 1},               {"\u00b5s", 1},
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

size_t skip_spaces(std::string_view text, size_t i) {
    while (i < text.size() && is_space(text[i])) ++i;
    return i;
}

size_t skip_digits(std::string_view text, size_t i) {
    while (i < text.size() && is_digit(text[i])) ++i;
    return i;
}

struct SpanPart {
    uint64_t us;
    size_t next;
};

// One number and its unit from `i`, as systemd's parse_time reads them: the number as strtoll takes it (an
// optional "+", digits) with an optional fraction, then blanks, then a unit of the table or seconds.
std::optional<SpanPart> span_part(std::string_view text, size_t i) {
    if (text[i] == '-') return std::nullopt;
    const bool plus = text[i] == '+';
    const size_t digits = i + (plus ? 1 : 0);
    const size_t digits_end = skip_digits(text, digits);
    const bool fraction = digits_end < text.size() && text[digits_end] == '.';
    uint64_t whole = 0;
    if (digits_end == digits) {
        // Without digits strtoll takes nothing, which passes only before a fraction: ".5h".
        if (plus || !fraction) return std::nullopt;
    } else if (std::from_chars(text.data() + digits, text.data() + digits_end, whole).ec != std::errc() ||
               whole > static_cast<uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    const size_t number_end = fraction ? skip_digits(text, digits_end + 1) : digits_end;
    if (fraction && number_end == digits_end + 1) return std::nullopt;  // "3.sec"

    const size_t unit_start = skip_spaces(text, number_end);
    uint64_t per_unit = 1'000'000;
    size_t next = unit_start;
    for (const auto& [name, us] : kTimeUnits) {
        if (!text.substr(unit_start).starts_with(name)) continue;
        per_unit = us;
        next = unit_start + name.size();
        break;
    }
    // "12.34.56" is refused; "12.34 .56" and "12.34s.56" are two spans each.
    if (next == number_end && next < text.size()) return std::nullopt;
    if (whole >= TIMESPAN_INFINITY / per_unit) return std::nullopt;

    uint64_t us = whole * per_unit;
    uint64_t scale = per_unit / 10;
    for (size_t d = digits_end + 1; fraction && d < number_end; ++d, scale /= 10)
        us += static_cast<uint64_t>(text[d] - '0') * scale;
    return SpanPart{us, next};
}

}  // namespace

std::optional<uint64_t> timespan_microseconds(std::string_view text) {
    size_t i = skip_spaces(text, 0);
    if (text.substr(i).starts_with("infinity"))
        return skip_spaces(text, i + 8) == text.size() ? std::optional(TIMESPAN_INFINITY) : std::nullopt;
    uint64_t total = 0;
    bool any = false;
    while ((i = skip_spaces(text, i)) < text.size()) {
        const auto part = span_part(text, i);
        if (!part || part->us >= TIMESPAN_INFINITY - total) return std::nullopt;
        total += part->us;
        i = part->next;
        any = true;
    }
    if (!any) return std::nullopt;
    return total;
}

Check os_check(const std::optional<winsys::OsRelease>& release) {
    if (!release) return make_check("os", CheckStatus::Unknown, std::nullopt);
    const std::string value =
        release->version_id ? fmt::format("{} {}", release->id, *release->version_id) : release->id;
    const auto major = release->version_id ? leading_number(*release->version_id) : std::nullopt;
    if (release->id != "debian" || !major) return make_check("os", CheckStatus::Unknown, value);
    return make_check("os", *major >= kFirstSupportedDebian ? CheckStatus::Ok : CheckStatus::Error, value);
}

Check arch_check(std::string_view machine) {
    return make_check("arch", machine == "x86_64" ? CheckStatus::Ok : CheckStatus::Error, std::string(machine));
}

Check ssd_check(const std::optional<std::string>& rotational) {
    if (rotational == "0") return make_check("ssd", CheckStatus::Ok, "SSD");
    if (rotational == "1") return make_check("ssd", CheckStatus::Error, "HDD");
    return make_check("ssd", CheckStatus::Unknown, std::nullopt);
}

Check standard_account_check(const winsys::AccountFacts& account) {
    const bool admin = account.uid == 0 || std::any_of(account.groups.begin(), account.groups.end(), [](const auto& g) {
                           return g == "sudo" || g == "wheel" || g == "admin";
                       });
    return make_check("standard_account", admin ? CheckStatus::Warning : CheckStatus::Ok, admin ? "true" : "false");
}

Check timezone_check(const std::optional<std::string>& zone) {
    return make_check("timezone", zone == SHOP_TIME_ZONE ? CheckStatus::Ok : CheckStatus::Warning, zone);
}

Check sleep_check(const std::optional<winsys::LogindIdle>& idle) {
    if (!idle) return make_check("sleep", CheckStatus::Unknown, std::nullopt);
    static constexpr std::array<std::string_view, 5> sleeping = {"suspend", "hibernate", "hybrid-sleep",
                                                                 "suspend-then-hibernate", "sleep"};
    const bool sleeps = idle->action && std::find(sleeping.begin(), sleeping.end(), *idle->action) != sleeping.end();
    if (!sleeps) return make_check("sleep", CheckStatus::Ok, "0");
    const auto us = idle->delay ? timespan_microseconds(*idle->delay) : LOGIND_DEFAULT_IDLE_SEC * 1'000'000;
    // logind never starts an idle action after a delay of zero.
    if (us == 0u || us == TIMESPAN_INFINITY) return make_check("sleep", CheckStatus::Ok, "0");
    if (!us) return make_check("sleep", CheckStatus::Warning, std::nullopt);
    // Rounded up: a delay under a second still sleeps, so it never shows as 0.
    return make_check("sleep", CheckStatus::Warning, std::to_string((*us + 999'999) / 1'000'000));
}

Check disk_space_check(std::optional<uint64_t> free_bytes) {
    if (!free_bytes) return make_check("disk_space", CheckStatus::Unknown, std::nullopt);
    return make_check("disk_space", *free_bytes < DISK_SPACE_MIN_BYTES ? CheckStatus::Warning : CheckStatus::Ok,
                      std::to_string(*free_bytes >> 30));
}

std::vector<Check> evaluate_prerequisites(const std::filesystem::path& data_dir, const std::filesystem::path& root) {
    return {
        os_check(winsys::read_os_release(root)),
        arch_check(winsys::machine_architecture()),
        ssd_check(winsys::disk_rotational(root, data_dir)),
        standard_account_check(winsys::account_facts(root)),
        timezone_check(winsys::time_zone_name(root)),
        sleep_check(winsys::logind_idle(root)),
        // Fast start-up, Smart App Control and Update active hours have no Linux counterpart to read.
        make_check("fast_startup", CheckStatus::Unknown, std::nullopt),
        disk_space_check(winsys::free_bytes_for_user(data_dir)),
        make_check("smart_app_control", CheckStatus::Ok, std::nullopt),
        make_check("update_active_hours", CheckStatus::Unknown, std::nullopt),
    };
}

}  // namespace pos
