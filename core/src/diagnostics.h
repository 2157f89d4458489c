#pragma once
// The technical log of the live database and the redaction of every free text that leaves the till.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/store.h"

namespace pos {

inline constexpr std::string_view REDACTED_EMAIL = "[email]";
inline constexpr std::string_view REDACTED_NUMBER = "[nombre]";

// A word of `piece` (without its trailing white space) holding both "@" and "." becomes "[email]".
std::string redact_email_word(std::string_view piece);

// Masks e-mail-like words, then numbers of six digits or more (separators allowed between the digits).
std::string redact_text(std::string_view text);

// ---- Technical log

struct TechLogEntry {
    std::string at;
    std::string level;
    std::string component;
    std::string code;
    std::optional<std::string> detail;
    bool operator==(const TechLogEntry&) const = default;
};

inline constexpr int64_t TECH_LOG_READ_LIMIT = 500;

// Appends one row stamped with the store clock; the detail is redacted, the other texts are stored as given.
Status insert_tech_log(LocalStore& store, std::string_view level, std::string_view component, std::string_view code,
                       std::optional<std::string_view> detail);

// The newest rows first, at most 500.
Result<std::vector<TechLogEntry>> read_tech_log(LocalStore& store);

// One row of columns at, level, component, code, detail.
TechLogEntry read_tech_log_row(const Statement& row);

std::vector<TechLogEntry> redact_log_entries(std::vector<TechLogEntry> entries);

}  // namespace pos
