#pragma once
// Strict JSON for records the shell reads (files, page arguments) and writes.
//
// nlohmann's own parser keeps the last of two equal keys and accepts a leading
// byte-order mark; the files and arguments here must refuse both, so
// `parse_json` drives nlohmann's lexer through a handler of its own.
//
// Numbers: an integer literal (no fraction, no exponent) is an integer however
// large; "1.0" and "1e2" are floating point and no integer reader takes them.
// Within 64 bits an integer is nlohmann's own integer. "-0" and the literals past
// 64 bits are kept as their text (see `integer_literal_of`) and written back as
// they came. A literal past the range of a double, of either kind, is a parse
// error: nlohmann's lexer refuses it before the value reaches the reader.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"

namespace zov::base {

// Member order is kept, so a record read and written back keeps its form.
using Json = nlohmann::ordered_json;

// Deeper documents are refused; nothing a page or a file legitimately holds comes near.
inline constexpr std::size_t kJsonMaxDepth = 128;

// One JSON value with optional white space (space, tab, line feed, carriage return)
// around it. Errors: "trailing characters", "duplicate field `k`", "json nested too
// deeply", "unexpected end of json", "invalid json at byte N".
Result<Json> parse_json(std::string_view text);

// The text of an integer that no 64-bit integer holds as written ("-0", or past 64 bits), or nullopt.
// Such a value is a binary value of subtype `kIntegerLiteralSubtype` holding the literal, so
// nlohmann's is_number() is false for it: read numbers through the readers below.
inline constexpr std::uint64_t kIntegerLiteralSubtype = 0x49;
std::optional<std::string_view> integer_literal_of(const Json& value);
// The sign (-1, 0 or 1) of an integer of any size; nullopt for anything else (a fraction included).
std::optional<int> integer_sign(const Json& value);
// Any number as a double (an integer past 64 bits rounded); nullopt for anything else.
std::optional<double> number_value(const Json& value);

// Compact: no white space. Invalid UTF-8 in a string is written as U+FFFD, so writing never fails.
// The writers walk the value without recursion and write integer literals as their text.
std::string to_compact_json(const Json& value);

// Two-space indentation, `"key": value`, empty containers as [] and {}, no final line break.
std::string to_pretty_json(const Json& value);

// Compact JSON that is also a valid script expression: U+2028 and U+2029 written as \u2028, \u2029.
std::string json_for_script(const Json& value);
// The same escaping applied to JSON text already written.
std::string escape_script_separators(std::string_view json_text);
// Appends the string as json_for_script writes it, in one pass: a page event's message may be large.
void append_script_json_string(std::string& out, std::string_view text);

// What a value is, for error texts: `string "ab"`, `integer `5``, `floating point `1.5``,
// `boolean `true``, `null`, `object`, `array`.
std::string describe_json(const Json& value);

// Readers of one JSON value as a type. Errors are "invalid type: <what>, expected <type>"
// or "invalid value: integer `N`, expected <type>" for an integer out of range.
Result<std::string> read_string(const Json& value);
Result<bool> read_bool(const Json& value);
Result<std::uint8_t> read_u8(const Json& value);
Result<std::uint16_t> read_u16(const Json& value);
Result<std::uint32_t> read_u32(const Json& value);
Result<std::uint64_t> read_u64(const Json& value);
Result<std::int64_t> read_i64(const Json& value);

namespace json_detail {

template <class F>
auto call_read(F& read, const Json& value, const std::string& path) {
  if constexpr (std::is_invocable_v<F&, const Json&, const std::string&>) {
    return read(value, path);
  } else {
    return read(value);
  }
}

template <class R>
struct ResultValue;
template <class T>
struct ResultValue<Result<T>> {
  using type = T;
};

template <class F>
using read_value_t = typename ResultValue<std::remove_cvref_t<decltype(call_read(
    std::declval<F&>(), std::declval<const Json&>(), std::declval<const std::string&>()))>>::type;

// A reason that a nested read already placed (it ends in " at `path`") is passed on unchanged.
inline bool names_a_place(const std::string& text) {
  const std::size_t at = text.rfind(" at `");
  return at != std::string::npos && text.size() > at + 6 && text.back() == '`' &&
         text.find(' ', at + 5) == std::string::npos;
}

}  // namespace json_detail

enum class RecordForm {
  object,           // only {"member": value, ...}
  object_or_array,  // also [value, value, ...] in member order
};

// Looks up the members of one record. An array record is mapped onto the member
// names in order; a missing trailing value is a missing member, an extra one an error.
// Members of other names are ignored. Errors say where: "missing field `x`" (then
// " at `path`" inside a nested record), "invalid type: null, expected a string at
// `desks[0].label`". The reader points into the value, which must outlive it.
class RecordReader {
 public:
  static Result<RecordReader> open(const Json& value, std::vector<std::string> members,
                                   RecordForm form = RecordForm::object, std::string path = {});

  // (A command's arguments are read by runtime::Args, which hands each value to these readers.)

  // The member's value, or nullptr when absent. Null counts as present.
  const Json* find(std::string_view name) const;

  // `read` is `Result<T>(const Json&)` or `Result<T>(const Json&, const std::string& path)`.
  // required: absent is "missing field `name`".
  template <class F>
  Result<json_detail::read_value_t<F>> required(std::string_view name, F&& read) const;
  // optional: absent or null gives nullopt.
  template <class F>
  Result<std::optional<json_detail::read_value_t<F>>> optional(std::string_view name, F&& read) const;
  // or_default: absent gives `fallback`; null must pass `read` like any other value.
  template <class F>
  Result<json_detail::read_value_t<F>> or_default(std::string_view name, F&& read,
                                                  json_detail::read_value_t<F> fallback) const;

  Result<std::string> string(std::string_view name) const { return required(name, read_string); }
  Result<bool> boolean(std::string_view name) const { return required(name, read_bool); }
  Result<std::uint16_t> u16(std::string_view name) const { return required(name, read_u16); }
  Result<std::uint32_t> u32(std::string_view name) const { return required(name, read_u32); }
  Result<std::uint64_t> u64(std::string_view name) const { return required(name, read_u64); }
  Result<std::optional<std::string>> optional_string(std::string_view name) const {
    return optional(name, read_string);
  }
  Result<std::optional<bool>> optional_boolean(std::string_view name) const { return optional(name, read_bool); }

  // "name" inside this record's path, as error texts show it.
  std::string path_of(std::string_view name) const;

 private:
  RecordReader() = default;
  Result<const Json*> lookup(std::string_view name) const;
  Error member_error(std::string_view name, const std::string& reason) const;

  const Json* object_ = nullptr;  // object form
  const Json* array_ = nullptr;   // array form, values in member order
  std::vector<std::string> members_;
  std::string path_;
};

template <class F>
Result<json_detail::read_value_t<F>> RecordReader::required(std::string_view name, F&& read) const {
  using T = json_detail::read_value_t<F>;
  auto found = lookup(name);
  if (!found) return Result<T>(std::move(found).take_error());
  if (*found == nullptr) {
    Error missing = fail("missing field `" + std::string(name) + "`");
    if (!path_.empty()) missing.text += " at `" + path_ + "`";
    return Result<T>(std::move(missing));
  }
  Result<T> got = json_detail::call_read(read, **found, path_of(name));
  if (!got && !json_detail::names_a_place(got.error())) return Result<T>(member_error(name, got.error()));
  return got;
}

template <class F>
Result<std::optional<json_detail::read_value_t<F>>> RecordReader::optional(std::string_view name, F&& read) const {
  using T = json_detail::read_value_t<F>;
  using Out = Result<std::optional<T>>;
  auto found = lookup(name);
  if (!found) return Out(std::move(found).take_error());
  if (*found == nullptr || (*found)->is_null()) return Out(std::optional<T>());
  Result<T> got = json_detail::call_read(read, **found, path_of(name));
  if (!got) {
    if (json_detail::names_a_place(got.error())) return Out(std::move(got).take_error());
    return Out(member_error(name, got.error()));
  }
  return Out(std::optional<T>(std::move(got).value()));
}

template <class F>
Result<json_detail::read_value_t<F>> RecordReader::or_default(std::string_view name, F&& read,
                                                              json_detail::read_value_t<F> fallback) const {
  using V = json_detail::read_value_t<F>;
  auto found = lookup(name);
  if (!found) return Result<V>(std::move(found).take_error());
  if (*found == nullptr) return Result<V>(V(std::move(fallback)));
  return required(name, std::forward<F>(read));
}

// A reader of a JSON array whose elements are each read by `read`; for use with
// `required`, `optional` or `or_default`, e.g. r.or_default("desks", list_of(read_kept), {}).
template <class F>
auto list_of(F read) {
  using T = json_detail::read_value_t<F>;
  return [read = std::move(read)](const Json& value, const std::string& path) mutable -> Result<std::vector<T>> {
    if (!value.is_array()) {
      return fail("invalid type: " + describe_json(value) + ", expected an array at `" + path + "`");
    }
    std::vector<T> out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
      const std::string element_path = path + "[" + std::to_string(i) + "]";
      Result<T> got = json_detail::call_read(read, value[i], element_path);
      if (!got) {
        if (json_detail::names_a_place(got.error())) return std::move(got).take_error();
        return fail(got.error() + " at `" + element_path + "`");
      }
      out.push_back(std::move(got).value());
    }
    return out;
  };
}

}  // namespace zov::base
