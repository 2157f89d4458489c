// The UTF-8 reader over ICU's decoder, the decoding of a whole text, and Unicode white space.
#include "core/src/utf8.h"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace pos {

namespace {
const uint8_t* bytes(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }
}  // namespace

Utf8Char read_utf8(std::string_view text, size_t at) {
    auto next = static_cast<int32_t>(at);
    UChar32 c = 0;
    U8_NEXT(bytes(text), next, static_cast<int32_t>(text.size()), c);
    const auto size = static_cast<size_t>(next) - at;
    return c < 0 ? Utf8Char{0xFFFD, size, false} : Utf8Char{static_cast<char32_t>(c), size, true};
}

std::vector<DecodedChar> decode_utf8(std::string_view text) {
    std::vector<DecodedChar> out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const Utf8Char c = read_utf8(text, at);
        out.push_back({c.cp, text.substr(at, c.size)});
        at += c.size;
    }
    return out;
}

bool is_valid_utf8(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        const Utf8Char c = read_utf8(text, at);
        if (!c.valid) return false;
        at += c.size;
    }
    return true;
}

bool is_unicode_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

std::string_view trim_unicode_whitespace(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        const Utf8Char c = read_utf8(text, begin);
        if (!c.valid || !is_unicode_white_space(c.cp)) break;
        begin += c.size;
    }
    auto end = static_cast<int32_t>(text.size());
    while (static_cast<size_t>(end) > begin) {
        int32_t prev = end;
        UChar32 c = 0;
        U8_PREV(bytes(text), static_cast<int32_t>(begin), prev, c);
        if (c < 0 || !is_unicode_white_space(static_cast<char32_t>(c))) break;
        end = prev;
    }
    return text.substr(begin, static_cast<size_t>(end) - begin);
}

}  // namespace pos
