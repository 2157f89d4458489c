// Canonical JSON as it is hashed, and the strict reading and checked writing of JSON text.
#include "core/src/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/tests/test_util.h"

namespace pos {
namespace {

TEST(CanonicalJson, WritesValuesInCanonicalForm) {
    struct Case { Json value; const char* text; };
    const Case cases[] = {
        {Json{{"b", 1}, {"a", Json::array({true, nullptr})}}, R"({"a":[true,null],"b":1})"},
        {Json::object(), "{}"},
        {Json::array(), "[]"},
        {Json(false), "false"},
        {Json(9007199254740991LL), "9007199254740991"},
        {Json(-9007199254740991LL), "-9007199254740991"},
        {Json(2.0), "2"},
        {Json(-0.0), "0"},
        {Json(1e3), "1000"},
        {Json(uint64_t{42}), "42"},
        {Json("a\tb"), R"("a\tb")"},
        {Json("\x1f"), R"("\u001f")"},
        {Json("\x7f\xc3\xa9/"), "\"\x7f\xc3\xa9/\""},
        {Json("\b\f\n\r\"\\\x01"), R"("\b\f\n\r\"\\\u0001")"},
        // Names compare as UTF-16 units: U+1F600 (D83D DE00) before U+E000; "z" before "é"; prefix first.
        {Json{{"\xee\x80\x80", 1}, {"\xf0\x9f\x98\x80", 2}}, "{\"\xf0\x9f\x98\x80\":2,\"\xee\x80\x80\":1}"},
        {Json{{"\xc3\xa9", 1}, {"z", 2}}, "{\"z\":2,\"\xc3\xa9\":1}"},
        {Json{{"ab", 1}, {"a", 2}}, R"({"a":2,"ab":1})"},
    };
    for (const auto& c : cases) {
        auto text = canonical_json(c.value);
        ASSERT_TRUE(text) << c.text << ": " << text.error().message();
        EXPECT_EQ(*text, c.text);
    }
}

TEST(CanonicalJson, MatchesPublishedExamplesWithoutFractions) {
    // The sorting example, and the mixed example without its member of fractional numbers.
    const char* sorting_input = R"({
        "\u20ac": "Euro Sign", "\r": "Carriage Return", "\ufb33": "Hebrew Letter Dalet With Dagesh",
        "1": "One", "\ud83d\ude00": "Emoji: Grinning Face", "\u0080": "Control",
        "\u00f6": "Latin Small Letter O With Diaeresis"})";
    const char* sorting_output =
        "{\"\\r\":\"Carriage Return\",\"1\":\"One\",\"\xc2\x80\":\"Control\","
        "\"\xc3\xb6\":\"Latin Small Letter O With Diaeresis\",\"\xe2\x82\xac\":\"Euro Sign\","
        "\"\xf0\x9f\x98\x80\":\"Emoji: Grinning Face\",\"\xef\xac\xb3\":\"Hebrew Letter Dalet With Dagesh\"}";
    const char* mixed_input = R"({
        "string": "\u20ac$\u000F\u000aA'\u0042\u0022\u005c\\\"\/",
        "literals": [null, true, false]})";
    const char* mixed_output = "{\"literals\":[null,true,false],\"string\":\"\xe2\x82\xac$\\u000f\\nA'B\\\"\\\\\\\\\\\"/\"}";
    // Integer rows of the number table: 0, minus zero, 2^53 - 1 and its negative.
    const char* numbers_input = "[0, -0, 9007199254740991, -9007199254740991, 0.0, -0.0]";
    const char* numbers_output = "[0,0,9007199254740991,-9007199254740991,0,0]";

    const std::pair<const char*, const char*> examples[] = {
        {sorting_input, sorting_output}, {mixed_input, mixed_output}, {numbers_input, numbers_output}};
    for (const auto& [input, output] : examples) {
        auto text = canonical_json(Json::parse(input));
        ASSERT_TRUE(text) << text.error().message();
        EXPECT_EQ(*text, output);
    }
}

TEST(CanonicalJson, RefusesNumbersItCannotWriteWithTheirPath) {
    struct Case { Json value; const char* detail; };
    const Case cases[] = {
        {Json{{"payload", {{"qty", 1.5}}}}, "JCS_NON_INTEGER_NUMBER at $.payload.qty"},
        {Json(9007199254740992LL), "JCS_NON_INTEGER_NUMBER at $"},
        {Json(-9007199254740992LL), "JCS_NON_INTEGER_NUMBER at $"},
        {Json(std::numeric_limits<uint64_t>::max()), "JCS_NON_INTEGER_NUMBER at $"},
        {Json(9007199254740992.0), "JCS_NON_INTEGER_NUMBER at $"},
        {Json(std::nan("")), "JCS_NON_FINITE_NUMBER at $"},
        {Json(-std::numeric_limits<double>::infinity()), "JCS_NON_FINITE_NUMBER at $"},
        {Json{{"m", Json::array({Json::array({1, 0.25})})}}, "JCS_NON_INTEGER_NUMBER at $.m[0][1]"},
        {Json{{"payload", {{"lines", Json::array({{{"qty", 1}}, {{"qty", 2}}, {{"qty", 0.5}}})}}}},
         "JCS_NON_INTEGER_NUMBER at $.payload.lines[2].qty"},
        // The first refused number in writing order decides: "a" is written before "b".
        {Json{{"b", 0.5}, {"a", std::nan("")}}, "JCS_NON_FINITE_NUMBER at $.a"},
        // A name is put into the path as it stands.
        {Json{{"x.y \"z\"", 0.1}}, "JCS_NON_INTEGER_NUMBER at $.x.y \"z\""},
    };
    for (const auto& c : cases) {
        auto text = canonical_json(c.value);
        ASSERT_FALSE(text) << c.detail;
        EXPECT_EQ(text.error().kind, ErrorKind::JcsUnsupportedValue);
        EXPECT_EQ(text.error().text, c.detail);
    }
}

TEST(CanonicalJson, RefusesTextThatIsNotUtf8) {
    struct Case { Json value; const char* detail; };
    const Case cases[] = {
        {Json("\xff"), "texte non UTF-8 à $"},
        {Json{{"a", {{"b", Json::array({"ok", "\xc3"})}}}}, "texte non UTF-8 à $.a.b[1]"},
        {Json{{"p", "\xed\xa0\x80"}}, "texte non UTF-8 à $.p"},  // a lone surrogate
        {Json{{"p", "\xc0\xaf"}}, "texte non UTF-8 à $.p"},       // an overlong solidus
        {Json{{"p", {{"\xfe", 1}}}}, "texte non UTF-8 à $.p"},     // a member name: its object is named
    };
    for (const auto& c : cases) {
        auto text = canonical_json(c.value);
        ASSERT_FALSE(text) << c.detail;
        EXPECT_EQ(text.error().kind, ErrorKind::LocalDataInvalid);
        EXPECT_EQ(text.error().text, c.detail);
    }
    EXPECT_EQ(*canonical_json(Json{{"\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac"}}),
              "{\"\xf0\x9f\x98\x80\":\"\xc3\xa9\xe2\x82\xac\"}");
}

TEST(StrictJson, RefusesDuplicatedMembersAtAnyDepth) {
    EXPECT_TRUE(parse_json_strict(R"({"a":1,"b":{"a":2},"c":[{"a":1},{"a":2}]})"));
    for (const char* text : {R"({"a":1,"a":2})", R"({"x":{"a":1,"b":2,"a":3}})", R"([{"k":1,"k":1}])",
                             R"({"a":[1],"a":{"b":{"c":1}},"d":2})", "{", "", "[1,]"}) {
        auto value = parse_json_strict(text);
        ASSERT_FALSE(value) << text;
        EXPECT_EQ(value.error().kind, ErrorKind::LocalDataInvalid) << text;
    }
}

TEST(StrictJson, WritingInvalidUtf8IsDataInvalid) {
    auto text = write_json(Json("\xff"));
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().kind, ErrorKind::LocalDataInvalid);
    EXPECT_EQ(*write_json(Json{{"b", 2.0}, {"a", "x"}}), R"({"a":"x","b":2.0})");
}

std::string nested_text(size_t depth, std::string_view inner = "1") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(StrictJson, RefusesNestingBeyondTheLimitWithoutExhaustingTheStack) {
    EXPECT_TRUE(parse_json_strict(nested_text(JSON_MAX_DEPTH)));
    EXPECT_TRUE(parse_json_strict(R"({"a":)" + nested_text(JSON_MAX_DEPTH - 1) + "}"));
    for (const std::string& text :
         {nested_text(JSON_MAX_DEPTH + 1), R"({"a":)" + nested_text(JSON_MAX_DEPTH) + "}",
          nested_text(100'000), std::string(100'000, '['), std::string(50'000, '[') + std::string(50'000, '{')}) {
        auto value = parse_json_strict(text);
        ASSERT_FALSE(value) << text.size();
        EXPECT_EQ(value.error().kind, ErrorKind::LocalDataInvalid);
    }
}

TEST(StrictJson, WritersRefuseWhatTheReaderWouldNotReadBack) {
    EXPECT_TRUE(write_json(testing::nested_arrays(JSON_MAX_DEPTH)));
    EXPECT_TRUE(canonical_json(testing::nested_arrays(JSON_MAX_DEPTH)));
    for (const size_t depth : {JSON_MAX_DEPTH + 1, size_t{60'000}}) {
        Json deep = testing::nested_arrays(depth);
        auto text = write_json(deep);
        ASSERT_FALSE(text) << depth;
        EXPECT_EQ(text.error().kind, ErrorKind::LocalDataInvalid);
        Json envelope;
        envelope["payload"] = std::move(deep);  // a copy would recurse as deep as the value
        auto canonical = canonical_json(envelope);
        ASSERT_FALSE(canonical) << depth;
        EXPECT_EQ(canonical.error().kind, ErrorKind::LocalDataInvalid);
        EXPECT_TRUE(canonical.error().text.starts_with("imbrication sur plus de 256 niveaux à $.payload[0][0]"))
            << canonical.error().text.substr(0, 60);
    }
}

}  // namespace
}  // namespace pos
