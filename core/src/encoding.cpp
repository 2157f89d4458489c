// SHA-256, hexadecimal, base64 and the reading of RFC 3339 date-times.
#include "core/src/encoding.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace pos {

// ---- SHA-256, hexadecimal and base64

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

// ---- RFC 3339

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
