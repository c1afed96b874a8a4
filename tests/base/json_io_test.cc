/*
 * Exercises one chain: text is parsed into a document or an error, the root node of the document
 * gives typed values, and a refused parse or read names the line and column it concerns. Tables
 * compare whole error texts, so wording and position are both part of the contract. `Fields` works
 * on top of an object node and checks the keys of a record. The writers take plain `ordered_json`
 * values and need no parsed document.
 */
#include "base/json_io.h"

#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zvn::json {
namespace {

// Folds both outcomes into one string so that a table row needs a single comparison. Accepted text
// gives "parsed", which equals none of the expected messages and so fails the row.
std::string parse_error(std::string_view text) {
    auto document = parse(text);
    if (document) return "parsed";
    return document.error().text();
}

TEST(JsonParse, RejectsMalformedInputWithMessageAndPosition) {
    struct Case {
        std::string_view name, text, error;
    };
    Case const cases[] = {
        {"empty input", "", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 0"},
        {"only white space", " \n ", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 2 column 1"},
        {"text after an object", "{} x", "trailing characters at line 1 column 4"},
        {"second object", "{}\n{}", "trailing characters at line 2 column 1"},
        {"text after a number", "12 x", "trailing characters at line 1 column 4"},
        {"letter right after a number", "12x", "trailing characters at line 1 column 3"},
        {"bad literal on line 2", "{\n  \"a\": tru\n}", "syntax error while parsing value - invalid literal; last read: '\"a\": tru<U+000A>' at line 3 column 0"},
        {"second number without a comma", "[1 2]", "syntax error while parsing array - unexpected number literal; expected ']' at line 1 column 4"},
        {"trailing comma", "[1,]", "syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal at line 1 column 4"},
        {"invalid UTF-8", "\"\xff\"", "syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"\xff' at line 1 column 2"},
        {"unclosed object", "{\"a\": 1", "syntax error while parsing object - unexpected end of input; expected '}' at line 1 column 7"},
        {"nesting too deep", std::string_view("[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["),
         "recursion limit exceeded at line 1 column 129"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_error(c.text), c.error);
    }
}

TEST(JsonParse, AcceptsWhiteSpaceAroundTheValue) {
    // Bare numbers, strings and literals are whole documents too. `0` is ended by the end of the
    // input, `-5 ` by a space.
    for (std::string_view text : {" {}\n\n\t ", "\r\n[1, 2]\n", "0", "-5 ", "\"s\"", "true\n"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(parse(text).has_value());
    }
}

TEST(JsonParse, KeepsRepeatedMembersInFileOrderWithTheirPositions) {
    auto document = parse("{\n  \"b\": 42,\n  \"a\": [1, 2.5],\n  \"b\": {\"c\":7}\n}");
    ASSERT_TRUE(document) << document.error().text();
    auto members = document->root().as_object("struct T");
    ASSERT_TRUE(members);
    // Must be fatal, since the lines below index members 0 to 2.
    ASSERT_EQ(members->size(), 3u);
    EXPECT_EQ((*members)[0].key, "b");
    EXPECT_EQ((*members)[1].key, "a");
    EXPECT_EQ((*members)[2].key, "b");
    // 42 ends at its own last digit, not at the comma the parser looked at after it.
    EXPECT_EQ((*members)[0].value->end().line, 2u);
    EXPECT_EQ((*members)[0].value->end().column, 9u);
    EXPECT_EQ((*members)[0].key_end.column, 5u);
    auto inner = (*members)[2].value->as_object("struct C");
    ASSERT_TRUE(inner);
    EXPECT_EQ((*inner)[0].value->end().column, 13u);  // 7 right before the closing brace
    EXPECT_EQ((*members)[2].value->end().column, 14u);
    EXPECT_EQ(document->root().end().line, 5u);
    EXPECT_EQ(document->root().end().column, 1u);

    // Passed through whole, the later of two repeated keys wins, in the first one's place.
    EXPECT_EQ(write_compact(document->root().to_json()), R"({"b":{"c":7},"a":[1,2.5]})");
}

using Accessor = std::function<std::string(Node const&)>;

// Turns a `Node` reader without arguments into a function from node to text, so readers with
// different result types fit one table column. Success gives just "ok": the value is dropped, so
// these rows prove acceptance, not the value read.
template <class T>
Accessor describe(Read<T> (Node::*accessor)() const) {
    return [accessor](Node const& node) {
        auto value = (node.*accessor)();
        return value ? std::string("ok") : value.error().text();
    };
}

TEST(JsonRead, ReportsTypeAndRangeErrorsAtTheValue) {
    struct Case {
        std::string_view name, text;
        Accessor read;
        std::string_view result;
    };
    // `as_object` takes the expected name as an argument, so it doesn't fit the member pointer
    // that `describe` accepts.
    auto const object = [](Node const& node) {
        auto value = node.as_object("struct AppConfig");
        return value ? std::string("ok") : value.error().text();
    };
    // "Invalid type" means the wrong sort of value, "invalid value" an integer out of range.
    // 4294967296 is still an integer, so it is an invalid value for u32. 18446744073709551616 is
    // 2^64, beyond 64-bit integers, and is reported as a floating point. A fraction or exponent
    // makes a float even if the number is whole, as in `2.0` and `1e3`. The position is the
    // value's last character: `"abc"` with its quotes ends at column 5.
    Case const cases[] = {
        {"string as u64", "\"abc\"", describe(&Node::as_u64), "invalid type: string \"abc\", expected u64 at line 1 column 5"},
        {"float as u64", "2.0", describe(&Node::as_u64), "invalid type: floating point `2.0`, expected u64 at line 1 column 3"},
        {"exponent as u64", "1e3", describe(&Node::as_u64), "invalid type: floating point `1000.0`, expected u64 at line 1 column 3"},
        {"beyond u64", "18446744073709551616", describe(&Node::as_u64),
         "invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 column 20"},
        {"u64 maximum", "18446744073709551615", describe(&Node::as_u64), "ok"},
        {"minus zero as u64", "-0", describe(&Node::as_u64), "ok"},
        {"negative as u64", "-1", describe(&Node::as_u64), "invalid value: integer `-1`, expected u64 at line 1 column 2"},
        {"beyond u32", "4294967296", describe(&Node::as_u32), "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
        {"u32 maximum", "4294967295", describe(&Node::as_u32), "ok"},
        {"beyond i64", "9223372036854775808", describe(&Node::as_i64), "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
        {"null as bool", "null", describe(&Node::as_bool), "invalid type: null, expected a boolean at line 1 column 4"},
        {"bool as string", "  true", describe(&Node::as_string), "invalid type: boolean `true`, expected a string at line 1 column 6"},
        {"map as string", "{}", describe(&Node::as_string), "invalid type: map, expected a string at line 1 column 2"},
        {"integer as string", "5", describe(&Node::as_string), "invalid type: integer `5`, expected a string at line 1 column 1"},
        {"quote in string", R"("a\"b")", describe(&Node::as_bool), R"(invalid type: string "a\"b", expected a boolean at line 1 column 6)"},
        {"sequence as record", "[]", object, "invalid type: sequence, expected struct AppConfig at line 1 column 2"},
        {"integer as f64", "7", describe(&Node::as_f64), "ok"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = parse(c.text);
        ASSERT_TRUE(document) << document.error().text();
        EXPECT_EQ(c.read(document->root()), c.result);
    }
}

TEST(JsonFields, ChecksKnownKeysOnce) {
    struct Case {
        std::string_view name, text, result;
    };
    // A duplicate is reported at the end of the repeated key: in the second row the later `"a"`
    // fills columns 18 to 20. A null still counts as the first occurrence, and as that row also
    // lacks `b`, the duplicate wins over the missing field. A missing field is reported at the
    // closing brace of the object.
    Case const cases[] = {
        {"all present, unknown keys skipped", R"({"x": 1, "a": 1, "x": [], "b": 2})", "ok"},
        {"repeated known key", R"({"a": 1, "b": 2, "a": 3})", "duplicate field `a` at line 1 column 20"},
        {"repeated after null", R"({"a": null, "a": 1})", "duplicate field `a` at line 1 column 15"},
        {"first missing in asked order", "{\n\"c\": 1\n}", "missing field `a` at line 3 column 1"},
        {"second missing", R"({"a": 1})", "missing field `b` at line 1 column 8"},
        {"not an object", "[1]", "invalid type: sequence, expected struct Pair at line 1 column 3"},
        {"a letter-case variant is unknown", R"({"A": 1, "a": 1, "b": 1})", "ok"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = parse(c.text);
        ASSERT_TRUE(document) << document.error().text();
        auto const result = [&]() -> Read<int> {
            auto fields = Fields::of(document->root(), "struct Pair", {"a", "b", "c"});
            if (!fields) return std::unexpected(fields.error());
            // `c` is known but not required here, so it may be absent. Asking for `a` first
            // decides which of two missing keys is named.
            for (auto key : {"a", "b"}) {
                if (auto value = fields->require(key); !value) return std::unexpected(value.error());
            }
            return 0;
        }();
        EXPECT_EQ(result ? std::string("ok") : result.error().text(), c.result);
    }
}

TEST(JsonFields, FindsTheValueOfEachKnownKey) {
    auto document = parse(R"({"other": 0, "a": "x"})");
    ASSERT_TRUE(document);
    auto fields = Fields::of(document->root(), "struct A", {"a", "b"});
    ASSERT_TRUE(fields);
    ASSERT_NE(fields->find("a"), nullptr);
    EXPECT_EQ(fields->find("a")->as_string().value(), "x");
    // Null covers two cases: `b` is a known key absent from the text, `other` is in the text but
    // not among the known keys.
    EXPECT_EQ(fields->find("b"), nullptr);
    EXPECT_EQ(fields->find("other"), nullptr);
}

TEST(JsonWrite, PrettyUsesTwoSpacesAndEmptyBrackets) {
    nlohmann::ordered_json value = {{"z", 1}, {"a", nlohmann::ordered_json::array()},
                                    {"m", nlohmann::ordered_json::object()}, {"l", {true, nullptr}}};
    EXPECT_EQ(write_pretty(value), "{\n  \"z\": 1,\n  \"a\": [],\n  \"m\": {},\n  \"l\": [\n    true,\n    null\n  ]\n}");
    EXPECT_EQ(write_pretty(nlohmann::ordered_json::array()), "[]");
    EXPECT_EQ(write_pretty(nlohmann::ordered_json{{"é", "ü"}}), "{\n  \"é\": \"ü\"\n}");
}

TEST(JsonWrite, CompactKeepsOrderAndSortedOrdersBytesAtEveryDepth) {
    // The extra braces around `k` and `c` make an array holding one object, so sorting has to
    // reach through an array as well as into the nested object `B`.
    nlohmann::ordered_json value = {{"z", 1}, {"é", 2}, {"B", {{"y", 1}, {"a", 2}}}, {"a", {{{"k", 1}, {"c", 2}}}}};
    EXPECT_EQ(write_compact(value), R"({"z":1,"é":2,"B":{"y":1,"a":2},"a":[{"k":1,"c":2}]})");
    // Byte order puts capitals first and `é` last: `B` is 0x42, `a` 0x61, `z` 0x7A, and `é` starts
    // with 0xC3.
    EXPECT_EQ(write_compact_sorted(value), R"({"B":{"a":2,"y":1},"a":[{"c":2,"k":1}],"z":1,"é":2})");
}

TEST(JsonWrite, CheckedPrettyRefusesInvalidUtf8) {
    nlohmann::ordered_json value = {{"name", "bad\xff"}};
    auto written = write_pretty_checked(value);
    ASSERT_FALSE(written);
    // The index counts bytes from 0 within the string value, so the byte after `bad` is 3.
    EXPECT_EQ(written.error(), "invalid UTF-8 byte at index 3: 0xFF");
    EXPECT_EQ(write_pretty_checked(nlohmann::ordered_json{{"ok", 1}}).value(), "{\n  \"ok\": 1\n}");
}

}  // namespace
}  // namespace zvn::json
