/*
 * Checks how Args reads typed values from a call's payload and how it words a refusal. The table
 * test sends a payload, a kind and a key through read_as, which turns the outcome of any listed
 * getter into one text, so a single test body covers them all. The tests after it deal with what
 * the table cannot show: ignored members, exact error text, raw bytes and nested records.
 */
#include "runtime/args.h"

#include <gtest/gtest.h>

#include <string>

namespace zov::runtime {
namespace {

Payload json(const char* text) { return Json::parse(text); }

enum class Kind { String, Bool, U32, U64, OptString, OptBool };

// The outcome as text: "ok:<value>", "absent", or "error:<text>".
std::string read_as(Kind kind, const Args& args, const char* key) {
  // Generic over the result type; format is called only on success, so it may use the value
  // without checking.
  auto show = [](const auto& r, auto format) -> std::string {
    if (!r) return "error:" + r.error();
    return format(r.value());
  };
  switch (kind) {
    case Kind::String:
      return show(args.string(key), [](const std::string& v) { return "ok:" + v; });
    case Kind::Bool:
      return show(args.boolean(key), [](bool v) { return std::string("ok:") + (v ? "true" : "false"); });
    case Kind::U32:
      return show(args.u32(key), [](std::uint32_t v) { return "ok:" + std::to_string(v); });
    case Kind::U64:
      return show(args.u64(key), [](std::uint64_t v) { return "ok:" + std::to_string(v); });
    case Kind::OptString:
      // Optional reads have three outcomes: a value, "absent" for a missing key or null, and an
      // error for a value of the wrong type.
      return show(args.optional_string(key),
                  [](const std::optional<std::string>& v) { return v ? "ok:" + *v : std::string("absent"); });
    case Kind::OptBool:
      return show(args.optional_boolean(key), [](const std::optional<bool>& v) {
        return v ? std::string("ok:") + (*v ? "true" : "false") : std::string("absent");
      });
  }
  // Reached only for a value outside the enum; the empty text matches no expected outcome.
  return {};
}

struct Case {
  const char* payload;
  Kind kind;
  const char* key;
  std::string expected;  // "ok:..."/"absent", or "error" for any refusal
};

class ArgsTable : public testing::TestWithParam<Case> {};

TEST_P(ArgsTable, ReadsOrRefuses) {
  const Case& c = GetParam();
  Args args("zov_test", json(c.payload));
  std::string got = read_as(c.kind, args, c.key);
  // The table says just "error", so only the prefix is compared; rfind with position 0 matches at
  // the start of the text and nowhere else.
  if (c.expected == "error") {
    ASSERT_EQ(got.rfind("error:", 0), 0u) << got;
    // Every refusal names the key and the command.
    EXPECT_NE(got.find(std::string("`") + c.key + "`"), std::string::npos) << got;
    EXPECT_NE(got.find("zov_test"), std::string::npos) << got;
  } else {
    EXPECT_EQ(got, c.expected);
  }
}

// 4294967295 is the largest u32, and one more is refused rather than wrapped to 0. 1.0 and 1e2 are
// whole numbers but are written as floating point, so they are refused too. The largest u64 must
// come back digit for digit, which a double could not hold. Null is an error for a required key
// but absent for an optional one.
INSTANTIATE_TEST_SUITE_P(
    Types, ArgsTable,
    testing::Values(
        Case{R"({"id":"a"})", Kind::String, "id", "ok:a"}, Case{R"({"id":5})", Kind::String, "id", "error"},
        Case{R"({"id":null})", Kind::String, "id", "error"}, Case{R"({})", Kind::String, "id", "error"},
        Case{R"({"reuse":true})", Kind::Bool, "reuse", "ok:true"},
        Case{R"({"reuse":"true"})", Kind::Bool, "reuse", "error"}, Case{R"({"live":0})", Kind::U32, "live", "ok:0"},
        Case{R"({"live":5000})", Kind::U32, "live", "ok:5000"},
        Case{R"({"live":4294967295})", Kind::U32, "live", "ok:4294967295"},
        Case{R"({"live":4294967296})", Kind::U32, "live", "error"}, Case{R"({"live":-1})", Kind::U32, "live", "error"},
        Case{R"({"live":1.5})", Kind::U32, "live", "error"}, Case{R"({"live":1.0})", Kind::U32, "live", "error"},
        Case{R"({"live":1e2})", Kind::U32, "live", "error"},
        Case{R"({"id":18446744073709551615})", Kind::U64, "id", "ok:18446744073709551615"},
        Case{R"({"id":1})", Kind::U64, "id", "ok:1"}, Case{R"({"id":1.5})", Kind::U64, "id", "error"},
        Case{R"({"id":-1})", Kind::U64, "id", "error"}, Case{R"({"id":"1"})", Kind::U64, "id", "error"},
        Case{R"({})", Kind::OptString, "path", "absent"}, Case{R"({"path":null})", Kind::OptString, "path", "absent"},
        Case{R"({"path":"/x"})", Kind::OptString, "path", "ok:/x"},
        Case{R"({"path":7})", Kind::OptString, "path", "error"},
        Case{R"({"reuse":0})", Kind::OptBool, "reuse", "error"},
        // A payload that is not an object has no keys.
        Case{R"(["a"])", Kind::String, "id", "error"}, Case{R"(null)", Kind::OptString, "path", "absent"},
        Case{R"("id")", Kind::OptBool, "reuse", "absent"}, Case{R"(null)", Kind::U64, "id", "error"}));

TEST(Args, MembersOfOtherNamesAreIgnored) {
  // Names are matched by exact case: "ID" does not stand in for "id", and unknown members cause no
  // refusal.
  Args args("zov_test", json(R"({"ID":"upper","id":"lower","extra":[1,2]})"));
  auto id = args.string("id");
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "lower");
}

TEST(Args, ADeepIgnoredMemberIsTakenOverNotCopied) {
  Json deep = Json::array();
  Json* inner = &deep;
  // Each step adds an empty array inside the last one and moves inner to it, while deep stays the
  // outermost. The pointer remains valid because each array receives only one element.
  for (int i = 0; i < 100000; ++i) inner = &inner->emplace_back(Json::array());
  Json payload = {{"id", "x"}};
  // The nested value is moved here and again into Args; a recursive copy of 100,000 levels could
  // exhaust the stack.
  payload["extra"] = std::move(deep);
  Args args("zov_test", Payload(std::move(payload)));
  auto id = args.string("id");
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "x");
}

TEST(Args, MissingKeyTextNamesKeyAndCommand) {
  Args args("zov_vault_put", json("{}"));
  auto id = args.string("id");
  ASSERT_FALSE(id);
  // Pins the whole text, where the table checks only that the key and the command occur in it.
  EXPECT_EQ(id.error(), "invalid argument `id` of command zov_vault_put: the key is missing");
}

TEST(Args, RawBytesAreRefusedForEveryRead) {
  Args args("zov_new_desk", Payload(RawBytes{"\x01\x02"}));
  // Optional reads are included on purpose: raw bytes are an error for them, unlike a null
  // payload, which reads as absent.
  for (Kind kind : {Kind::OptString, Kind::OptBool, Kind::String, Kind::U64}) {
    std::string got = read_as(kind, args, "path");
    EXPECT_EQ(got.rfind("error:invalid argument `path` of command zov_new_desk", 0), 0u) << got;
  }
}

TEST(Args, RecordReadersSeeTheKeyAsTheirPath) {
  Args args("zov_notify", json(R"({"note":{"title":3}})"));
  // The reader receives the member's value and its key as the path. Opening the record with that
  // path turns a bad title into "note.title", and required() adds the command's name to the error.
  auto read_note = [](const base::Json& v, const std::string& path) -> base::Result<std::string> {
    auto r = base::RecordReader::open(v, {"title"}, base::RecordForm::object, path);
    if (!r) return std::move(r).take_error();
    return r->string("title");
  };
  auto note = args.required("note", read_note);
  ASSERT_FALSE(note);
  EXPECT_NE(note.error().find("note.title"), std::string::npos) << note.error();
  EXPECT_NE(note.error().find("zov_notify"), std::string::npos) << note.error();
}

}  // namespace
}  // namespace zov::runtime
