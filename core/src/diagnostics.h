#pragma once
// The technical log of the live database and the redaction of every free text that leaves the till.
#include <string>
#include <string_view>

namespace pos {

inline constexpr std::string_view REDACTED_EMAIL = "[email]";
inline constexpr std::string_view REDACTED_NUMBER = "[nombre]";

// A word of `piece` (without its trailing white space) holding both "@" and "." becomes "[email]".
std::string redact_email_word(std::string_view piece);

// Masks e-mail-like words, then numbers of six digits or more (separators allowed between the digits).
std::string redact_text(std::string_view text);

}  // namespace pos
