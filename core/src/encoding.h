#pragma once
// Encodings the program reads and writes: SHA-256, lower-case hexadecimal, base64 and RFC 3339 date-times.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/error.h"

namespace pos {

using Digest = std::array<uint8_t, 32>;

Digest sha256(std::string_view data);
std::string hex_lower(std::span<const uint8_t> bytes);
std::string base64_encode(std::span<const uint8_t> bytes);
// Standard base64 with canonical "=" padding. A refusal ("LOCAL_DATA_INVALID") names the offending symbol (its
// byte value) and offset, or says that the length or the padding is wrong.
Result<std::vector<uint8_t>> base64_decode(std::string_view text);

// RFC 3339 date-time to epoch milliseconds (fractions beyond milliseconds are truncated); absent when unreadable.
std::optional<int64_t> parse_rfc3339_ms(std::string_view text);

}  // namespace pos
