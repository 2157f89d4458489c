#include "core/src/journal.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "build_config.h"
#include "core/src/utf8.h"
#include "core/src/winsys.h"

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

// ---- Hashing and encodings

Digest sha256(std::string_view data) {
    Digest out{};
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
    return out;
}

std::string hex_lower(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xF]);
    }
    return out;
}

std::string base64_encode(std::span<const uint8_t> bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

namespace {
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

CoreError bad_symbol(std::string_view what, std::string_view text, size_t at) {
    return CoreError::data_invalid(
        fmt::format("{} base64 invalide {} à la position {}", what, static_cast<unsigned char>(text[at]), at));
}
}  // namespace

Result<std::vector<uint8_t>> base64_decode(std::string_view text) {
    size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    const std::string_view body = text.substr(0, text.size() - padding);
    for (size_t i = 0; i < body.size(); ++i)
        if (base64_value(body[i]) < 0) return fail(bad_symbol("symbole", text, i));
    if (text.size() % 4 == 1) return fail(CoreError::data_invalid("longueur base64 invalide"));
    if (text.size() % 4 != 0) return fail(CoreError::data_invalid("remplissage base64 invalide"));

    std::vector<uint8_t> out;
    out.reserve(body.size() * 3 / 4);
    uint32_t bits = 0;
    int held = 0;
    for (const char c : body) {
        bits = (bits << 6) | static_cast<uint32_t>(base64_value(c));
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<uint8_t>(bits >> held));
            bits &= (1u << held) - 1;
        }
    }
    // Canonical text leaves the unused low bits of the last symbol at zero.
    if (bits != 0) return fail(bad_symbol("dernier symbole", text, body.size() - 1));
    return out;
}

std::string compute_genesis_hash(std::string_view tenant_id, std::string_view register_id,
                                 std::string_view public_key_b64) {
    const std::string input = fmt::format("{}|{}|{}|{}", build_config::genesis_label, tenant_id, register_id,
                                          public_key_b64);
    return hex_lower(sha256(input));
}

// ---- Device key

void SigningKey::Free::operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }

SigningKey::~SigningKey() = default;

Result<SigningKey> SigningKey::from_seed(std::span<const uint8_t, 32> seed) {
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
    if (key == nullptr) return fail(CoreError::key_vault("clé Ed25519 illisible"));
    return SigningKey(key);
}

Result<SigningKey> SigningKey::generate() {
    std::array<uint8_t, 32> seed{};
    if (auto s = winsys::random_bytes(seed); !s) return fail(s.error());
    auto key = from_seed(seed);
    std::fill(seed.begin(), seed.end(), uint8_t{0});
    return key;
}

std::string SigningKey::public_key_b64() const {
    std::array<uint8_t, 32> raw{};
    size_t len = raw.size();
    EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &len);
    return base64_encode(std::span<const uint8_t>(raw.data(), len));
}

Result<Signature> SigningKey::sign(std::span<const uint8_t> message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    Signature sig{};
    size_t len = sig.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1 || len != sig.size()) {
        return fail(CoreError::key_vault("signature Ed25519 impossible"));
    }
    return sig;
}

// ---- Sealing

Result<Json> seal_envelope(const SigningKey& key, Json envelope) {
    envelope.erase("hash");
    envelope.erase("signature");
    auto canonical = canonical_json(envelope);
    if (!canonical) return fail(canonical.error());
    const auto prev = envelope.find("prev_hash");
    const std::string prev_hash = prev != envelope.end() && prev->is_string() ? prev->get<std::string>() : "";
    const Digest digest = sha256(prev_hash + *canonical);
    auto signature = key.sign(digest);
    if (!signature) return fail(signature.error());
    envelope["hash"] = hex_lower(digest);
    envelope["signature"] = base64_encode(*signature);
    return envelope;
}

// ---- Event type and device clock

bool is_valid_event_type(std::string_view type) {
    int part = 0;
    size_t part_len = 0;
    for (char c : type) {
        if (c == '.') {
            if (part_len == 0 || ++part > 2) return false;
            part_len = 0;
            continue;
        }
        const bool letter = c >= 'a' && c <= 'z';
        if (!letter && !(part > 0 && c == '_')) return false;
        ++part_len;
    }
    return part == 2 && part_len > 0;
}

ClockVerdict check_device_clock(int64_t now_ms, std::optional<int64_t> max_device_ms) {
    if (!max_device_ms) return ClockVerdict::Advanced;
    if (now_ms + CLOCK_ROLLBACK_TOLERANCE_MS < *max_device_ms) return ClockVerdict::RolledBack;
    if (now_ms > *max_device_ms) return ClockVerdict::Advanced;
    return ClockVerdict::Unchanged;
}

namespace {
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool read_digits(std::string_view s, size_t& pos, size_t count, int& out) {
    if (pos + count > s.size()) return false;
    out = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    pos += count;
    return true;
}

bool expect(std::string_view s, size_t& pos, std::string_view any_of) {
    if (pos >= s.size() || any_of.find(s[pos]) == std::string_view::npos) return false;
    ++pos;
    return true;
}
}  // namespace

std::optional<int64_t> parse_rfc3339_ms(std::string_view s) {
    size_t p = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!read_digits(s, p, 4, year) || !expect(s, p, "-") || !read_digits(s, p, 2, month) || !expect(s, p, "-") ||
        !read_digits(s, p, 2, day) || !expect(s, p, "Tt ") || !read_digits(s, p, 2, hour) || !expect(s, p, ":") ||
        !read_digits(s, p, 2, minute) || !expect(s, p, ":") || !read_digits(s, p, 2, second)) {
        return std::nullopt;
    }
    static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1 || day > kMonthDays[month - 1] || (month == 2 && day == 29 && !leap) ||
        hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    int64_t millis = 0;
    if (p < s.size() && s[p] == '.') {
        ++p;
        size_t digits = 0;
        while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
            if (digits < 3) millis = millis * 10 + (s[p] - '0');
            ++digits;
            ++p;
        }
        if (digits == 0) return std::nullopt;
        for (size_t i = digits; i < 3; ++i) millis *= 10;
    }
    int64_t offset_min = 0;
    if (p < s.size() && (s[p] == 'Z' || s[p] == 'z')) {
        ++p;
    } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
        const int sign = s[p] == '-' ? -1 : 1;
        ++p;
        int oh = 0, om = 0;
        if (!read_digits(s, p, 2, oh) || !expect(s, p, ":") || !read_digits(s, p, 2, om) || oh > 23 || om > 59) {
            return std::nullopt;
        }
        offset_min = sign * (oh * 60 + om);
    } else {
        return std::nullopt;
    }
    if (p != s.size()) return std::nullopt;
    const int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offset_min * 60;
    return secs * 1000 + millis;
}

}  // namespace pos
