#pragma once
// Reading UTF-8 text character by character, and the white space around it.
#include <cstddef>
#include <string_view>
#include <vector>

namespace pos {

// One character of UTF-8 text. A malformed sequence reads as its longest ill-formed start (at least one byte)
// with the code point U+FFFD, the replacement the Unicode standard recommends; overlong forms, surrogates and
// code points above U+10FFFF are malformed.
struct Utf8Char {
    char32_t cp = 0;
    size_t size = 0;  // bytes taken
    bool valid = false;
};

// The character that starts at byte `at`, which is inside the text.
Utf8Char read_utf8(std::string_view text, size_t at);

// One character of a text with the bytes it was read from; a malformed sequence is U+FFFD over its own bytes.
struct DecodedChar {
    char32_t cp = 0;
    std::string_view bytes;
};

// The characters of the whole text, in order, each as read_utf8 reads it.
std::vector<DecodedChar> decode_utf8(std::string_view text);

bool is_valid_utf8(std::string_view text);

// Unicode's White_Space property.
bool is_unicode_white_space(char32_t c);

// Unicode white space removed at both ends; a malformed sequence ends the trim on its side.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace pos
