#pragma once
// The prerequisite checks: ten rows that tell whether this machine is fit to be a till. Each rule is a pure
// function of what its probe measured; nothing here changes the machine or blocks selling.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/src/winsys.h"

namespace pos {

enum class CheckStatus { Ok, Warning, Error, Unknown };

std::string_view check_status_name(CheckStatus status);

struct Check {
    std::string id;
    CheckStatus status = CheckStatus::Unknown;
    std::optional<std::string> value;
    bool operator==(const Check&) const = default;
};

Check make_check(std::string_view id, CheckStatus status, std::optional<std::string> value);

// {"id", "status", "value"} in that order.
nlohmann::ordered_json check_to_json(const Check& check);

inline constexpr uint64_t DISK_SPACE_MIN_BYTES = 5ull << 30;
inline constexpr std::string_view SHOP_TIME_ZONE = "Africa/Algiers";
inline constexpr uint64_t LOGIND_DEFAULT_IDLE_SEC = 1800;
inline constexpr uint64_t TIMESPAN_INFINITY = UINT64_MAX;

// The rules, one per row.
Check os_check(const std::optional<winsys::OsRelease>& release);
Check arch_check(std::string_view machine);
Check ssd_check(const std::optional<std::string>& rotational);
Check standard_account_check(const winsys::AccountFacts& account);
Check timezone_check(const std::optional<std::string>& zone);
Check sleep_check(const std::optional<winsys::LogindIdle>& idle);
Check disk_space_check(std::optional<uint64_t> free_bytes);

// A systemd time span ("90", "30min", "1.5h", "1h 30min", "250ms", "infinity") in microseconds, read as systemd
// reads it; absent when systemd would refuse it.
std::optional<uint64_t> timespan_microseconds(std::string_view text);

// The ten rows, in their fixed order, for the data folder, probing below `root`.
std::vector<Check> evaluate_prerequisites(const std::filesystem::path& data_dir,
                                          const std::filesystem::path& root = "/");

}  // namespace pos
