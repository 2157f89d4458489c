// Canonical JSON, strict reading with its duplicate and depth checks, and checked writing.
#include "core/src/json.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/src/utf8.h"

namespace pos {

// ---- Canonical JSON

namespace {

constexpr int64_t kMaxExactInteger = 9'007'199'254'740'991;  // 2^53 - 1

// UTF-16 code units of a UTF-8 name. Bytes that do not form a character count as one unit each, so any
// name still has a total order.
std::u16string utf16_units(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const Utf8Char c = read_utf8(s, i);
        if (!c.valid) {
            for (size_t k = 0; k < c.size; ++k) out.push_back(static_cast<unsigned char>(s[i + k]));
        } else if (c.cp >= 0x10000) {
            const char32_t v = c.cp - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c.cp));
        }
        i += c.size;
    }
    return out;
}

void write_string(std::string& out, std::string_view s) {
    out.push_back('"');
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c < 0x20) {
                    out += fmt::format("\\u{:04x}", c);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

Status write_number(std::string& out, const Json& v, const std::string& path) {
    int64_t n = 0;
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d)) return fail(CoreError::jcs_unsupported(fmt::format("JCS_NON_FINITE_NUMBER at {}", path)));
        if (std::trunc(d) != d || std::fabs(d) > static_cast<double>(kMaxExactInteger)) {
            return fail(CoreError::jcs_unsupported(fmt::format("JCS_NON_INTEGER_NUMBER at {}", path)));
        }
        n = static_cast<int64_t>(d);  // -0.0 becomes 0
    } else if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(kMaxExactInteger)) {
            return fail(CoreError::jcs_unsupported(fmt::format("JCS_NON_INTEGER_NUMBER at {}", path)));
        }
        n = static_cast<int64_t>(u);
    } else {
        n = v.get<int64_t>();
        if (n > kMaxExactInteger || n < -kMaxExactInteger) {
            return fail(CoreError::jcs_unsupported(fmt::format("JCS_NON_INTEGER_NUMBER at {}", path)));
        }
    }
    out += fmt::format("{}", n);
    return {};
}

Status write_canonical(std::string& out, const Json& v, const std::string& path, size_t depth) {
    if (v.is_structured() && depth >= JSON_MAX_DEPTH)
        return fail(CoreError::data_invalid(fmt::format("imbrication sur plus de {} niveaux à {}", JSON_MAX_DEPTH, path)));
    switch (v.type()) {
        case Json::value_t::null: out += "null"; return {};
        case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return {};
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return write_number(out, v, path);
        case Json::value_t::string: {
            const auto& s = v.get_ref<const std::string&>();
            if (!is_valid_utf8(s)) return fail(CoreError::data_invalid(fmt::format("texte non UTF-8 à {}", path)));
            write_string(out, s);
            return {};
        }
        case Json::value_t::array: {
            out.push_back('[');
            for (size_t i = 0; i < v.size(); ++i) {
                if (i > 0) out.push_back(',');
                if (auto s = write_canonical(out, v[i], fmt::format("{}[{}]", path, i), depth + 1); !s) return s;
            }
            out.push_back(']');
            return {};
        }
        case Json::value_t::object: {
            std::vector<std::pair<std::u16string, Json::const_iterator>> members;
            members.reserve(v.size());
            for (auto it = v.cbegin(); it != v.cend(); ++it) {
                // A bad name is reported at its object, so the path itself stays valid text.
                if (!is_valid_utf8(it.key()))
                    return fail(CoreError::data_invalid(fmt::format("texte non UTF-8 à {}", path)));
                members.emplace_back(utf16_units(it.key()), it);
            }
            std::sort(members.begin(), members.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
            out.push_back('{');
            bool first = true;
            for (const auto& [units, it] : members) {
                if (!first) out.push_back(',');
                first = false;
                write_string(out, it.key());
                out.push_back(':');
                if (auto s = write_canonical(out, it.value(), fmt::format("{}.{}", path, it.key()), depth + 1); !s)
                    return s;
            }
            out.push_back('}');
            return {};
        }
        case Json::value_t::binary:
        case Json::value_t::discarded: break;
    }
    return fail(CoreError::jcs_unsupported(fmt::format("valeur non JSON at {}", path)));
}

}  // namespace

Result<std::string> canonical_json(const Json& value) {
    std::string out;
    if (auto s = write_canonical(out, value, "$", 0); !s) return fail(s.error());
    return out;
}

// ---- Strict reading and writing

namespace {
// Stops at the limit, so the walk itself stays shallow.
bool nesting_within(const Json& v, size_t levels_left) {
    if (!v.is_structured()) return true;
    if (levels_left == 0) return false;
    for (const auto& element : v)
        if (!nesting_within(element, levels_left - 1)) return false;
    return true;
}
}  // namespace

namespace {
// Builds the value as the parser reads it, noting the first member name repeated inside one object (the object
// itself is the set of names seen) and stopping at a container past the nesting limit, before building it.
class StrictBuilder {
public:
    explicit StrictBuilder(Json& root) : root_(root) {}
    bool too_deep() const { return too_deep_; }
    const std::optional<std::string>& duplicate() const { return duplicate_; }

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(Json::number_integer_t v) { return put(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
    bool number_float(Json::number_float_t v, const std::string&) { return put(v); }
    bool string(std::string& v) { return put(std::move(v)); }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string& name) {
        if (!duplicate_ && open_.back()->contains(name)) duplicate_ = name;
        key_ = std::move(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    Json* place(Json&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        Json& slot = parent[key_];
        slot = std::move(value);
        return &slot;
    }
    bool put(Json&& value) {
        place(std::move(value));
        return true;
    }
    bool open(Json&& container) {
        if (open_.size() >= JSON_MAX_DEPTH) {
            too_deep_ = true;
            return false;
        }
        open_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    Json& root_;
    std::vector<Json*> open_;
    std::string key_;
    std::optional<std::string> duplicate_;
    bool too_deep_ = false;
};
}  // namespace

Result<Json> parse_json_strict(std::string_view text) {
    Json value;
    StrictBuilder builder(value);
    const bool read = Json::sax_parse(text.begin(), text.end(), &builder);
    if (builder.too_deep())
        return fail(CoreError::data_invalid(fmt::format("texte JSON imbriqué sur plus de {} niveaux", JSON_MAX_DEPTH)));
    if (!read) return fail(CoreError::data_invalid("texte JSON illisible"));
    if (builder.duplicate()) return fail(CoreError::data_invalid(fmt::format("membre en double : {}", *builder.duplicate())));
    return value;
}

Result<std::string> write_json(const Json& value) {
    if (!nesting_within(value, JSON_MAX_DEPTH))
        return fail(CoreError::data_invalid(fmt::format("valeur JSON imbriquée sur plus de {} niveaux", JSON_MAX_DEPTH)));
    try {
        return value.dump();
    } catch (const Json::exception& e) {
        return fail(CoreError::data_invalid(e.what()));
    }
}

std::optional<int64_t> json_int64(const Json& value) {
    if (!value.is_number_integer()) return std::nullopt;
    if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return value.get<int64_t>();
}

}  // namespace pos
