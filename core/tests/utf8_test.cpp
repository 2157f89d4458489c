// The UTF-8 reader's decoding of a whole text, and Unicode white space trimmed at both ends.
#include "core/src/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace pos {
namespace {

TEST(DecodeUtf8, EachCharacterWithItsOwnBytes) {
    const std::string text = "a\xc3\xa9\xff\xe2\x82";
    const auto chars = decode_utf8(text);
    ASSERT_EQ(chars.size(), 4u);
    EXPECT_EQ(chars[0].cp, U'a');
    EXPECT_EQ(chars[1].cp, U'\u00e9');
    EXPECT_EQ(chars[1].bytes, "\xc3\xa9");
    EXPECT_EQ(chars[2].cp, U'\ufffd');
    EXPECT_EQ(chars[2].bytes, "\xff");
    EXPECT_EQ(chars[3].cp, U'\ufffd');
    EXPECT_EQ(chars[3].bytes, "\xe2\x82");
    EXPECT_TRUE(decode_utf8("").empty());
}

TEST(TrimTest, UnicodeWhiteSpaceAtBothEnds) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"  abc\t\n", "abc"},
        {"\u00a0\u3000abc\u2028\u202f", "abc"},
        {"a b", "a b"},
        {" \u200b ", "\u200b"},  // zero-width space is not white space
        {"   ", ""},
        {"\xff ", "\xff"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_unicode_whitespace(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace pos
