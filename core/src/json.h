#pragma once
// The program's JSON: the value type, the canonical text that is hashed, strict reading and checked writing.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/src/error.h"

namespace pos {

// Any JSON value. Objects keep their members sorted by name in byte order, which is the order the system writes.
using Json = nlohmann::json;

// Deepest nesting of arrays and objects read or written. The system's own values stay far below it; the limit
// keeps every recursive walk over a value (writing, copying, comparing) well within the stack.
inline constexpr size_t JSON_MAX_DEPTH = 256;

// The canonical text that is hashed: sorted members (UTF-16 order), no blanks, integers only.
// A number it cannot write gives "JCS_UNSUPPORTED_VALUE"; text that is not UTF-8 or nesting beyond JSON_MAX_DEPTH
// gives "LOCAL_DATA_INVALID", as writing it would. Each names the path of the first such value.
Result<std::string> canonical_json(const Json& value);

// Reads JSON text, refusing a member name repeated inside one object and nesting beyond JSON_MAX_DEPTH
// ("LOCAL_DATA_INVALID"). JSON text from the page, the server or the database is read here.
Result<Json> parse_json_strict(std::string_view text);

// Compact JSON text; a string that is not valid UTF-8 or nesting beyond JSON_MAX_DEPTH gives
// "LOCAL_DATA_INVALID", so nothing is written that could not be read back.
Result<std::string> write_json(const Json& value);

// The value when it is a JSON integer that fits a signed 64-bit number; absent for any other value (a float
// such as 31.0 included).
std::optional<int64_t> json_int64(const Json& value);

}  // namespace pos
