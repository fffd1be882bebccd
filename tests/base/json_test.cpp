/*
 * Exercises the JSON layer from text to typed records and back. Tables of cases drive the parser,
 * the single-value readers and a nested record reader, and each compares either the result written
 * as text or the exact error, so a changed message fails a test. Numbers get special care: integer
 * literals of any size the parser takes must keep their spelling. The last tests cover the
 * writers, including the form meant for scripts, which is checked against the general writer on
 * generated texts.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zov::base {
namespace {

struct ParseCase {
  // Becomes part of the test's name, so it must be unique in the table and use only letters,
  // digits and underscores.
  std::string name;
  std::string text;
  std::string error;  // empty: must parse
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, AcceptsOrRefusesWithItsText) {
  const ParseCase& c = GetParam();
  Result<Json> got = parse_json(c.text);
  if (c.error.empty()) {
    ASSERT_TRUE(got.ok()) << got.error();
  } else {
    // On an unexpected success the parsed document is printed, which shows what the parser made of
    // the text.
    ASSERT_FALSE(got.ok()) << to_compact_json(*got);
    EXPECT_EQ(got.error(), c.error);
  }
}

// nested(3) gives "[[[]]]": as many closing brackets as opening ones, so depth is the only thing
// that can be refused.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Error positions count bytes from 1. In "[1,]" the stray bracket is byte 4; for a number out of
// range the position is its last byte, so "[-1e400]" gives 7. A lone high surrogate is noticed
// only at the byte after the escape, 8, a lone low one at its own last digit, 7. Texts with a NUL
// carry an explicit length, since they would otherwise end there.
INSTANTIATE_TEST_SUITE_P(
    Documents, ParseTest,
    ::testing::Values(
        ParseCase{"object", R"({"a":1,"b":[true,null,"x"]})", ""},
        ParseCase{"white_space_around", " \t\r\n{\"a\":1} \n\t\r", ""}, ParseCase{"scalar_root", "17", ""},
        ParseCase{"same_key_in_sibling_objects", R"([{"a":1},{"a":2}])", ""},
        ParseCase{"trailing_word", R"({"a":1} x)", "trailing characters"},
        ParseCase{"trailing_value", "{}{}", "trailing characters"},
        ParseCase{"trailing_number", "1 2", "trailing characters"},
        ParseCase{"trailing_nul", std::string("{}\0", 3), "trailing characters"},
        ParseCase{"nul_then_text", std::string("{}\0{}", 5), "trailing characters"},
        ParseCase{"nul_inside_string", std::string("\"a\0\"", 4), "invalid json at byte 3"},
        ParseCase{"nul_in_object", std::string("{\"a\":\0}", 6), "invalid json at byte 6"},
        ParseCase{"nul_after_bad_text", std::string("x\0", 2), "invalid json at byte 1"},
        ParseCase{"duplicate_member", R"({"a":1,"a":2})", "duplicate field `a`"},
        ParseCase{"duplicate_equal_values", R"({"desks":[],"desks":[]})", "duplicate field `desks`"},
        ParseCase{"duplicate_in_nested_object", R"({"x":{"b":1,"c":2,"b":1}})", "duplicate field `b`"},
        ParseCase{"byte_order_mark", "\xEF\xBB\xBF{}", "invalid json at byte 1"},
        ParseCase{"empty", "", "unexpected end of json"}, ParseCase{"only_blanks", "   ", "unexpected end of json"},
        ParseCase{"cut_object", R"({"a":)", "unexpected end of json"},
        ParseCase{"cut_string", R"("abc)", "unexpected end of json"},
        ParseCase{"lone_high_surrogate", R"("\ud800")", "invalid unicode escape at byte 8"},
        ParseCase{"lone_low_surrogate", R"("\udc00")", "invalid unicode escape at byte 7"},
        ParseCase{"high_then_letter", R"("\ud800\u0041")", "invalid unicode escape at byte 13"},
        ParseCase{"surrogate_pair", R"("\ud83d\ude00")", ""},
        ParseCase{"bad_hex_escape", R"("\u12x4")", "invalid unicode escape at byte 6"},
        ParseCase{"bad_utf8_byte", "\"\xC3\x28\"", "invalid utf-8 at byte 3"},
        ParseCase{"utf8_encoded_surrogate", "\"\xED\xA0\x80\"", "invalid utf-8 at byte 3"},
        ParseCase{"overlong_utf8", "\"\xC0\xAF\"", "invalid utf-8 at byte 2"},
        ParseCase{"raw_control_in_string", "\"a\nb\"", "invalid json at byte 3"},
        ParseCase{"number_beyond_double", "1e400", "number out of range at byte 5"},
        ParseCase{"negative_beyond_double", "[-1e400]", "number out of range at byte 7"},
        ParseCase{"very_long_integer", "1" + std::string(400, '0'), "number out of range at byte 401"},
        ParseCase{"trailing_comma", "[1,]", "invalid json at byte 4"},
        ParseCase{"single_quotes", "'a'", "invalid json at byte 1"},
        ParseCase{"bare_key", "{a:1}", "invalid json at byte 2"},
        ParseCase{"comment", "// c\n{}", "invalid json at byte 1"}, ParseCase{"nan", "NaN", "invalid json at byte 1"},
        ParseCase{"depth_at_limit", nested(kJsonMaxDepth), ""},
        ParseCase{"depth_over_limit", nested(kJsonMaxDepth + 1), "json nested too deeply"},
        ParseCase{"hostile_depth", std::string(200000, '['), "json nested too deeply"},
        ParseCase{"hostile_object_depth",
                  [] {
                    // The objects are never closed, yet the expected error is the depth, not the
                    // end of the text: the parser has to stop at its limit instead of reading on.
                    std::string s;
                    for (int i = 0; i < 100000; ++i) s += "{\"a\":";
                    return s;
                  }(),
                  "json nested too deeply"}),
    [](const auto& info) { return info.param.name; });

TEST(ParseJson, KeepsMemberOrderAndValues) {
  Result<Json> got = parse_json(R"({"b":1,"a":"\u00e9\ud83d\ude00","c":[1.5,-2,null]})");
  ASSERT_TRUE(got.ok()) << got.error();
  // The members are not in alphabetical order, so a sorting container would fail here. Escapes
  // come back as plain UTF-8, the surrogate pair as one four-byte character.
  EXPECT_EQ(to_compact_json(*got), "{\"b\":1,\"a\":\"\xC3\xA9\xF0\x9F\x98\x80\",\"c\":[1.5,-2,null]}");
}

TEST(ParseJson, FindsADuplicateAmongManyMembers) {
  std::string text = "{";
  // The text ends in a comma, so both documents share 5000 members and differ only in the one
  // added last.
  for (int i = 0; i < 5000; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  Result<Json> distinct = parse_json(text + "\"last\":0}");
  ASSERT_TRUE(distinct.ok()) << distinct.error();
  EXPECT_EQ(distinct->size(), 5001u);
  // The first k4321 lies 678 members before its repeat, so comparing neighbours alone would miss
  // it.
  Result<Json> repeated = parse_json(text + "\"k4321\":0}");
  ASSERT_FALSE(repeated.ok());
  EXPECT_EQ(repeated.error(), "duplicate field `k4321`");
}

TEST(ParseJson, NumberSpellingDecidesIntegerOrFloat) {
  // An integer literal is an integer however large, and is written back as it came.
  struct Case {
    std::string text;
    // -1, 0 or 1 for integers. "-0" counts as 0 although its minus sign is kept in the text.
    std::optional<int> sign;  // nullopt: floating point
    std::string written;
  };
  // 300 digits fit no 64-bit integer but stay below the largest double, about 1.8e308. The
  // 401-digit number in the parser table is past that and is refused.
  const std::string long_integer = "-" + std::string(300, '9');
  // The integers sit on both sides of the 64-bit limits: 18446744073709551615 is the largest
  // unsigned value and -9223372036854775808 the smallest signed one, and the next number beyond
  // each must still count as an integer. A point or an exponent makes a float, which is written in
  // normal form, so 1e2 comes back as 100.0.
  const Case cases[] = {
      {"0", 0, "0"},
      {"18446744073709551615", 1, "18446744073709551615"},
      {"-9223372036854775808", -1, "-9223372036854775808"},
      {"-1", -1, "-1"},
      {"18446744073709551616", 1, "18446744073709551616"},
      {"-9223372036854775809", -1, "-9223372036854775809"},
      {"-0", 0, "-0"},
      {long_integer, -1, long_integer},
      {"1.0", std::nullopt, "1.0"},
      {"1e2", std::nullopt, "100.0"},
      {"1E+0", std::nullopt, "1.0"},
      {"-0.0", std::nullopt, "-0.0"},
      {"0e0", std::nullopt, "0.0"},
  };
  for (const Case& c : cases) {
    Result<Json> got = parse_json(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error();
    EXPECT_EQ(integer_sign(*got), c.sign) << c.text;
    // The two answers must exclude each other: a value is a float exactly when it has no integer
    // sign.
    EXPECT_EQ(got->is_number_float(), !c.sign) << c.text;
    EXPECT_EQ(to_compact_json(*got), c.written) << c.text;
  }
  EXPECT_EQ(number_value(*parse_json("-0")), 0.0);
  // 2^64 has an exact double, so plain equality is right here.
  EXPECT_EQ(number_value(*parse_json("18446744073709551616")), 18446744073709551616.0);
  // A string of digits is not a number; no conversion takes place.
  EXPECT_EQ(number_value(*parse_json("\"1\"")), std::nullopt);
}

TEST(WriteJson, IntegerLiteralsKeepTheirTextAtEveryDepth) {
  // Holds three literals that a plain 64-bit or double value would write differently, at three
  // depths, so a writer that handles them only at the root fails.
  const std::string text = R"({"a":[-0,18446744073709551616,{"b":-9223372036854775809}],"c":{},"d":[]})";
  Result<Json> got = parse_json(text);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(to_compact_json(*got), text);
  EXPECT_EQ(json_for_script(*got), text);
  EXPECT_EQ(to_pretty_json(*got),
            "{\n  \"a\": [\n    -0,\n    18446744073709551616,\n    {\n      \"b\": -9223372036854775809\n    }\n  ],\n"
            "  \"c\": {},\n  \"d\": []\n}");
  Result<Json> again = parse_json(to_pretty_json(*got));
  ASSERT_TRUE(again.ok()) << again.error();
  // Equality after a second parse shows that the indented form loses nothing, the spelled-out
  // integers included.
  EXPECT_EQ(*again, *got);
}

TEST(WriteJson, ADeepValueIsWrittenWithoutRecursion) {
  // Built in code, past what the reader takes: a writer that recursed on depth would run out of stack.
  constexpr std::size_t depth = 1000000;
  // The innermost array is the first level, so the loop starts at 1 and adds depth - 1 more.
  Json deep = Json::array();
  // Moving the value keeps each step cheap; copying it would copy the whole nest again at every
  // level.
  for (std::size_t i = 1; i < depth; ++i) deep = Json::array({std::move(deep)});
  EXPECT_EQ(to_compact_json(deep), std::string(depth, '[') + std::string(depth, ']'));
}

struct ReadCase {
  std::string reader;
  std::string text;
  std::string expect;  // the value read, written as JSON; or the error text
  bool ok;
};

// Picks a reader by its name in the table and turns its result into Json, so readers of different
// types can share one test body.
Result<Json> read_as(const std::string& reader, const Json& value) {
  // Takes the result by value so that the error can be moved out of it.
  const auto wrap = [](auto got) -> Result<Json> {
    if (!got) return std::move(got).take_error();
    return Json(*got);
  };
  if (reader == "string") return wrap(read_string(value));
  if (reader == "bool") return wrap(read_bool(value));
  if (reader == "u8") return wrap(read_u8(value));
  if (reader == "u16") return wrap(read_u16(value));
  if (reader == "u32") return wrap(read_u32(value));
  if (reader == "u64") return wrap(read_u64(value));
  if (reader == "i64") return wrap(read_i64(value));
  // A misspelled reader name ends in this error, which no case expects, so the case fails instead
  // of passing unnoticed.
  return fail("no such reader");
}

class ReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTest, ReadsOrRefuses) {
  const ReadCase& c = GetParam();
  Result<Json> value = parse_json(c.text);
  // The text has to parse first, so a refusal below comes from the reader and not from the parser.
  ASSERT_TRUE(value.ok()) << value.error();
  Result<Json> got = read_as(c.reader, *value);
  if (c.ok) {
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(to_compact_json(*got), c.expect);
  } else {
    ASSERT_FALSE(got.ok()) << to_compact_json(*got);
    EXPECT_EQ(got.error(), c.expect);
  }
}

// Two kinds of refusal are kept apart. An integer outside the range is an invalid value, and
// anything else, even 1.0, is an invalid type. "-0" is read as 0 by the integer readers. The
// messages quote the value in its written form, so 1e2 appears as 100.0, and an integer of 39
// digits is cut to 32 and an ellipsis.
INSTANTIATE_TEST_SUITE_P(
    Values, ReadTest,
    ::testing::Values(
        ReadCase{"u32", "0", "0", true}, ReadCase{"u32", "4294967295", "4294967295", true},
        ReadCase{"u32", "5000", "5000", true},
        ReadCase{"u32", "4294967296", "invalid value: integer `4294967296`, expected u32", false},
        ReadCase{"u32", "-1", "invalid value: integer `-1`, expected u32", false}, ReadCase{"u32", "-0", "0", true},
        ReadCase{"u32", "-0.0", "invalid type: floating point `-0.0`, expected u32", false},
        ReadCase{"u32", "123456789012345678901234567890123456789",
                 "invalid value: integer `12345678901234567890123456789012\u2026`, expected u32", false},
        ReadCase{"u32", "1.0", "invalid type: floating point `1.0`, expected u32", false},
        ReadCase{"u32", "1e2", "invalid type: floating point `100.0`, expected u32", false},
        ReadCase{"u32", "1.5", "invalid type: floating point `1.5`, expected u32", false},
        ReadCase{"u32", "\"5\"", "invalid type: string \"5\", expected u32", false},
        ReadCase{"u32", "null", "invalid type: null, expected u32", false},
        ReadCase{"u32", "true", "invalid type: boolean `true`, expected u32", false},
        ReadCase{"u32", "[1]", "invalid type: array, expected u32", false},
        ReadCase{"u32", "{}", "invalid type: object, expected u32", false}, ReadCase{"u16", "65535", "65535", true},
        ReadCase{"u16", "70000", "invalid value: integer `70000`, expected u16", false},
        ReadCase{"u8", "255", "255", true}, ReadCase{"u8", "256", "invalid value: integer `256`, expected u8", false},
        ReadCase{"u64", "18446744073709551615", "18446744073709551615", true},
        ReadCase{"u64", "18446744073709551616", "invalid value: integer `18446744073709551616`, expected u64", false},
        ReadCase{"u64", "-9223372036854775809", "invalid value: integer `-9223372036854775809`, expected u64", false},
        ReadCase{"u64", "-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u64", false},
        ReadCase{"i64", "-9223372036854775808", "-9223372036854775808", true},
        ReadCase{"i64", "9223372036854775807", "9223372036854775807", true}, ReadCase{"i64", "-32603", "-32603", true},
        ReadCase{"i64", "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64", false},
        ReadCase{"i64", "-1e3", "invalid type: floating point `-1000.0`, expected i64", false},
        ReadCase{"i64", "-0", "0", true},
        ReadCase{"i64", "-9223372036854775809", "invalid value: integer `-9223372036854775809`, expected i64", false},
        ReadCase{"string", "-0", "invalid type: integer `-0`, expected a string", false},
        ReadCase{"string", "\"a\\u0000b\"", "\"a\\u0000b\"", true}, ReadCase{"string", "\"\"", "\"\"", true},
        ReadCase{"string", "1", "invalid type: integer `1`, expected a string", false},
        ReadCase{"string", "null", "invalid type: null, expected a string", false},
        ReadCase{"string", "[\"a\"]", "invalid type: array, expected a string", false},
        ReadCase{"bool", "false", "false", true},
        ReadCase{"bool", "0", "invalid type: integer `0`, expected a boolean", false},
        ReadCase{"bool", "\"true\"", "invalid type: string \"true\", expected a boolean", false}));

// Json made from an int is stored as signed even when positive, while the parser stores such
// numbers as unsigned. The readers must therefore judge the value and not the way it is stored.
TEST(ReadValue, IntegersBuiltInCodeAreReadLikeParsedOnes) {
  EXPECT_EQ(*read_u16(Json(static_cast<int>(80))), 80);
  EXPECT_EQ(read_u16(Json(static_cast<int>(-80))).error(), "invalid value: integer `-80`, expected u16");
  EXPECT_EQ(*read_i64(Json(static_cast<std::uint64_t>(7))), 7);
}

TEST(DescribeJson, CutsLongStrings) {
  // Of 1000 characters 32 remain, and the ellipsis stands inside the closing quote.
  const std::string long_text(1000, 'x');
  EXPECT_EQ(describe_json(Json(long_text)), "string \"" + std::string(32, 'x') + "\u2026\"");
  // Quotes inside the text are escaped, so the end of the quoted part stays clear.
  EXPECT_EQ(describe_json(Json("a\"b")), "string \"a\\\"b\"");
}

// A record shaped like the layout file: {v, desks, blocks}, each list of {label, path}.
struct Kept {
  std::string label, path;
};
struct Layout {
  std::uint32_t v = 0;
  std::vector<Kept> desks, blocks;
};

// The path parameter is the entry's place in the document, such as `desks[0]`, and goes into error
// texts. It has nothing to do with the member that is also called path.
Result<Kept> read_kept(const Json& value, const std::string& path) {
  // The order of the names matters: in the array form ["desk-2", "/desk"] the first item is the
  // label and the second the path.
  auto r = RecordReader::open(value, {"label", "path"}, RecordForm::object_or_array, path);
  if (!r) return std::move(r).take_error();
  auto label = r->string("label");
  if (!label) return std::move(label).take_error();
  auto p = r->string("path");
  if (!p) return std::move(p).take_error();
  return Kept{*label, *p};
}

Result<Layout> read_layout(const Json& value) {
  auto r = RecordReader::open(value, {"v", "desks", "blocks"}, RecordForm::object_or_array);
  if (!r) return std::move(r).take_error();
  Layout out;
  // A missing v reads as 0, while a present one must be a u32; null is refused.
  auto v = r->or_default("v", read_u32, 0);
  if (!v) return std::move(v).take_error();
  // list_of runs read_kept on the entries in turn and passes each its place, which is how a fault
  // in the first desk is reported at `desks[0]`.
  auto desks = r->or_default("desks", list_of(read_kept), {});
  if (!desks) return std::move(desks).take_error();
  auto blocks = r->or_default("blocks", list_of(read_kept), {});
  if (!blocks) return std::move(blocks).take_error();
  return Layout{*v, std::move(*desks), std::move(*blocks)};
}

// Gives texts such as "v1 d:desk-2=/desk b:b=/w". Desks come before blocks whatever the order in
// the document, so one string compares a whole layout.
std::string summary(const Layout& l) {
  std::string s = "v" + std::to_string(l.v);
  for (const Kept& k : l.desks) s += " d:" + k.label + "=" + k.path;
  for (const Kept& k : l.blocks) s += " b:" + k.label + "=" + k.path;
  return s;
}

struct RecordCase {
  std::string name;
  std::string text;
  std::string expect;  // summary, or the error text
  bool ok;
};

class RecordTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordTest, ReadsNestedRecords) {
  const RecordCase& c = GetParam();
  Result<Json> value = parse_json(c.text);
  // These documents are all valid JSON; what is refused must be refused by the record reader.
  ASSERT_TRUE(value.ok()) << value.error();
  Result<Layout> got = read_layout(*value);
  if (c.ok) {
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(summary(*got), c.expect);
  } else {
    ASSERT_FALSE(got.ok()) << summary(*got);
    EXPECT_EQ(got.error(), c.expect);
  }
}

// Objects and arrays differ in what they forgive. Unknown members of an object are ignored, but an
// array with more items than fields is refused, because a surplus item has no name. Trailing items
// may be left out if their fields have defaults: "[1]" is a layout with empty lists, while the
// entry ["b"] lacks its path. Errors name the innermost place, such as `desks[0].label`, and an
// error at the root names none.
INSTANTIATE_TEST_SUITE_P(
    Layouts, RecordTest,
    ::testing::Values(
        RecordCase{"object", R"({"v":1,"desks":[{"label":"desk-2","path":"/desk"}],"blocks":[]})", "v1 d:desk-2=/desk",
                   true},
        RecordCase{"members_in_any_order", R"({"blocks":[{"path":"/w","label":"b"}],"v":1})", "v1 b:b=/w", true},
        RecordCase{"array_form", R"([1,[["desk-2","/desk"]],[{"label":"b","path":"/w"}]])", "v1 d:desk-2=/desk b:b=/w",
                   true},
        RecordCase{"array_missing_trailing", "[1]", "v1", true}, RecordCase{"empty_array", "[]", "v0", true},
        RecordCase{"missing_v", R"({"desks":[]})", "v0", true},
        RecordCase{"extra_members_ignored", R"({"v":1,"extra":{"x":[1,2]},"desks":[{"label":"a","path":"/","z":0}]})",
                   "v1 d:a=/", true},
        RecordCase{"array_too_long", "[1,[],[],4]", "invalid length 4, expected at most 3 values", false},
        RecordCase{"kept_array_too_long", R"({"desks":[["a","/","x"]]})",
                   "invalid length 3, expected at most 2 values at `desks[0]`", false},
        RecordCase{"null_list", R"({"v":1,"desks":null})", "invalid type: null, expected an array at `desks`", false},
        RecordCase{"missing_path", R"({"v":1,"desks":[{"label":"desk-2"}]})", "missing field `path` at `desks[0]`",
                   false},
        RecordCase{"missing_path_array_form", R"({"v":1,"blocks":[{"label":"a","path":"/"},["b"]]})",
                   "missing field `path` at `blocks[1]`", false},
        RecordCase{"label_not_string", R"({"v":1,"desks":[{"label":2,"path":"/"}]})",
                   "invalid type: integer `2`, expected a string at `desks[0].label`", false},
        RecordCase{"label_null", R"({"v":1,"desks":[{"label":null,"path":"/"}]})",
                   "invalid type: null, expected a string at `desks[0].label`", false},
        RecordCase{"entry_not_record", R"({"v":1,"desks":["x"]})",
                   "invalid type: string \"x\", expected an object at `desks[0]`", false},
        RecordCase{"v_fraction", R"({"v":1.0})", "invalid type: floating point `1.0`, expected u32 at `v`", false},
        RecordCase{"v_negative", R"({"v":-1})", "invalid value: integer `-1`, expected u32 at `v`", false},
        RecordCase{"v_null", R"({"v":null})", "invalid type: null, expected u32 at `v`", false},
        RecordCase{"v_string", R"({"v":"1"})", "invalid type: string \"1\", expected u32 at `v`", false},
        RecordCase{"not_a_record", R"("text")", "invalid type: string \"text\", expected an object", false}),
    [](const auto& info) { return info.param.name; });

TEST(RecordReader, NestedReadWithoutPathIsPlacedByItsMember) {
  // The host text ends just like the place that is added to errors, to catch a reader that looks
  // for a place by searching the message.
  Result<Json> value = parse_json(R"({"config":{"host":"a at `b`"},"other":{"host":1}})");
  ASSERT_TRUE(value.ok());
  auto r = RecordReader::open(*value, {"config", "other"});
  ASSERT_TRUE(r.ok());
  // The nested reader knows no path; the member it came from is added.
  const auto read_mode = [](const Json& v) -> Result<std::string> {
    // Opened without a path, so errors from here carry no place of their own.
    auto inner = RecordReader::open(v, {"mode", "host"});
    if (!inner) return std::move(inner).take_error();
    return inner->string("mode");
  };
  auto mode = r->required("config", read_mode);
  ASSERT_FALSE(mode.ok());
  // The missing member is mode, but the place is config, the member of the outer record that was
  // being read.
  EXPECT_EQ(mode.error(), "missing field `mode` at `config`");
  // A text that only looks like a place does not stop the member being named.
  const auto read_host_as_u16 = [](const Json& v) -> Result<std::uint16_t> {
    auto inner = RecordReader::open(v, {"host"});
    if (!inner) return std::move(inner).take_error();
    // The callback's error has no place, so the inner required call adds `host`.
    return inner->required("host", [](const Json& h) -> Result<std::uint16_t> {
      return fail("invalid type: " + describe_json(h) + ", expected u16");
    });
  };
  auto host = r->required("config", read_host_as_u16);
  ASSERT_FALSE(host.ok());
  // The outer call leaves the error as it is: the place nearest to the fault stays, and `config`
  // is not added after it.
  EXPECT_EQ(host.error(), "invalid type: string \"a at `b`\", expected u16 at `host`");
  // An optional member that is present follows the same rule as a required one.
  auto other = r->optional("other", read_host_as_u16);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), "invalid type: integer `1`, expected u16 at `host`");
}

TEST(RecordReader, ObjectOnlyRecordRefusesArrays) {
  Result<Json> value = parse_json(R"(["direct"])");
  ASSERT_TRUE(value.ok());
  // Without a RecordForm argument only objects are taken, although this array would fit the single
  // field by position.
  auto r = RecordReader::open(*value, {"mode"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid type: array, expected an object");
}

TEST(RecordReader, OptionalAndDefaultedMembers) {
  // Covers the three states a member can have: a null (port, host), a value (reuse) and no entry
  // at all (path).
  Result<Json> value = parse_json(R"({"port":null,"host":null,"reuse":true})");
  ASSERT_TRUE(value.ok());
  auto r = RecordReader::open(*value, {"host", "port", "reuse", "path"});
  ASSERT_TRUE(r.ok()) << r.error();

  auto port = r->optional("port", read_u16);
  ASSERT_TRUE(port.ok()) << port.error();
  // For an optional member, null means the same as leaving it out.
  EXPECT_FALSE(port->has_value());
  auto path = r->optional_string("path");
  ASSERT_TRUE(path.ok());
  EXPECT_FALSE(path->has_value());
  auto reuse = r->optional_boolean("reuse");
  ASSERT_TRUE(reuse.ok());
  EXPECT_EQ(*reuse, std::optional<bool>(true));

  // A defaulted member may be absent, but null is a value of the wrong type.
  auto absent = r->or_default("path", read_string, "none");
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(*absent, "none");
  auto host = r->or_default("host", read_string, "");
  ASSERT_FALSE(host.ok());
  EXPECT_EQ(host.error(), "invalid type: null, expected a string at `host`");

  // Optional excuses only absence and null. A value of the wrong type is still an error and names
  // its member.
  auto wrong = r->optional("reuse", read_u16);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "invalid type: boolean `true`, expected u16 at `reuse`");
}

TEST(WriteJson, CompactKeepsInsertionOrder) {
  Json layout = Json::object();
  layout["v"] = 1;
  // A braced list of name and value pairs becomes an object; Json::array around it keeps the
  // single entry a list.
  layout["desks"] = Json::array({Json{{"label", "desk-2"}, {"path", "/desk"}}});
  layout["blocks"] = Json::array();
  // Sorted output would put blocks first, so this order proves that insertion order is kept.
  EXPECT_EQ(to_compact_json(layout), R"({"v":1,"desks":[{"label":"desk-2","path":"/desk"}],"blocks":[]})");
}

TEST(WriteJson, PrettyUsesTwoSpacesAndNoFinalLineBreak) {
  // Members keep their order; numbers, null and nested values take their usual forms.
  Json record = Json::object();
  record["zeta"] = "z";
  record["port"] = nullptr;
  record["count"] = 3;
  record["list"] = Json::array({1, "two"});
  EXPECT_EQ(to_pretty_json(record),
            "{\n"
            "  \"zeta\": \"z\",\n"
            "  \"port\": null,\n"
            "  \"count\": 3,\n"
            "  \"list\": [\n"
            "    1,\n"
            "    \"two\"\n"
            "  ]\n"
            "}");
  // Empty containers stay on one line, without a break between their brackets.
  EXPECT_EQ(to_pretty_json(Json{{"a", Json::array()}, {"b", Json::object()}}), "{\n  \"a\": [],\n  \"b\": {}\n}");
}

TEST(WriteJson, EscapesOnlyWhatJsonRequires) {
  const Json text = "q\"b\\s/\x01\n\xC3\xA9";
  EXPECT_EQ(to_compact_json(text), "\"q\\\"b\\\\s/\\u0001\\n\xC3\xA9\"");
}

TEST(WriteJson, InvalidUtf8IsReplacedNotThrown) {
  // The literal is split because the hex escape would otherwise take the following b as one more
  // digit. Only the bad byte becomes U+FFFD; the letters around it stay.
  EXPECT_EQ(to_compact_json(Json("a\xFF"
                                 "b")),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

TEST(WriteJson, ScriptFormEscapesLineAndParagraphSeparators) {
  // The three sequences are U+2028, U+2029 and their neighbour U+2027. The first two are legal
  // inside a JSON string but end a line in older JavaScript, so they are escaped, while the third
  // must stay as it is.
  const std::string text =
      "a\xE2\x80\xA8"
      "b\xE2\x80\xA9"
      "c\xE2\x80\xA7";
  const std::string script = json_for_script(Json{{"data", text}});
  EXPECT_EQ(script, "{\"data\":\"a\\u2028b\\u2029c\xE2\x80\xA7\"}");
  Result<Json> back = parse_json(script);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ((*back)["data"], text);
  // A text that stops in the middle of a separator is left alone; the check for the third byte
  // must not run past the end.
  EXPECT_EQ(escape_script_separators("\xE2\x80"), "\xE2\x80");
}

// The one-pass string writer against the general one, on texts built from the pieces that matter:
// every control byte, quotes, separators, well-formed sequences of each length and ill-formed ones
// (cut, overlong, surrogate, past U+10FFFF, stray continuation).
TEST(WriteJson, ScriptStringWriterWritesWhatTheGeneralWriterWrites) {
  std::vector<std::string> pieces = {"plain",
                                     "\"",
                                     "\\",
                                     "/",
                                     "\x7F",
                                     "\xC2\xA9",
                                     "\xE2\x82\xAC",
                                     "\xF0\x9F\x98\x80",
                                     "\xE2\x80\xA8",
                                     "\xE2\x80\xA9",
                                     "\xF4\x8F\xBF\xBF",
                                     "\xE2\x80",
                                     "\xC0\xAF",
                                     "\xE0\x80\xAF",
                                     "\xED\xA0\x80",
                                     "\xF4\x90\x80\x80",
                                     "\x80",
                                     "\xFF",
                                     "\xC2",
                                     "\xF0\x9F\x98"};
  // Built by count and character, so the NUL becomes a string of one byte; from a literal it would
  // be empty.
  for (int c = 0; c < 0x20; ++c) pieces.emplace_back(1, static_cast<char>(c));
  std::uint32_t seed = 7;
  // A small generator with a fixed seed gives the same texts in each run, so a failure can be
  // repeated. Unsigned overflow wraps by definition.
  const auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Joins 0 to 5 pieces, so the empty text occurs too. Pieces can also combine: a cut "\xE2\x80"
    // followed by "\x80" is a well-formed character. The shift drops the lowest bits, which repeat
    // after very few steps in this kind of generator.
    for (std::uint32_t n = next() % 6; n > 0; --n) text += pieces[(next() >> 8) % pieces.size()];
    // The text already present shows that the writer appends and does not overwrite.
    std::string out = "x";
    append_script_json_string(out, text);
    ASSERT_EQ(out, "x" + json_for_script(Json(text))) << ::testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace zov::base
