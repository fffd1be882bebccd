/*
 * Parses JSON text strictly, writes values back as text and reads typed values out of them.
 * parse_json drives nlohmann's lexer into StrictBuilder, which refuses duplicate keys and deep
 * nesting. Integers that 64 bits cannot hold, and "-0", are kept as their source text in a binary
 * value with a subtype of its own. Code that handles numbers therefore asks integer_literal_of
 * before it looks at nlohmann's number types, and the writer puts the text out unchanged.
 * RecordReader finds named members in a parsed object, or by position in an array.
 */
#include "base/json.h"

#include <cstdlib>
#include <limits>
#include <unordered_set>

#include "base/text.h"

namespace zov::base {
namespace {

Json integer_literal(std::string_view text) {
  return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kIntegerLiteralSubtype);
}

// Builds the value from nlohmann's lexer events, refusing what the default DOM builder lets by.
class StrictBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  // "-0" is kept as text because an integer 0 would be written back without its sign.
  bool number_integer(number_integer_t v) {
    // Non-negative literals arrive as unsigned, so a signed zero can only be "-0".
    if (v == 0) return put(integer_literal("-0"));
    return put(Json(v));
  }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  // 18446744073709551616, one past the largest unsigned 64-bit value, arrives here as a double
  // that may have lost digits; `text` still has them all. A literal with ".", "e" or "E" is a true
  // floating point number and stays one.
  bool number_float(number_float_t v, const string_t& text) {
    // The lexer falls back to floating point for integer literals past 64 bits.
    if (text.find_first_of(".eE") == std::string::npos) return put(integer_literal(text));
    return put(Json(v));
  }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t& /*v*/) { return fail_with("invalid json"); }

  bool start_object(std::size_t /*size*/) { return open(Json::object()); }
  bool start_array(std::size_t /*size*/) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // Runs before the member's value arrives: the name waits in pending_key until place() takes it.
  // `k` is copied into the set first, as the next step moves it away.
  bool key(string_t& k) {
    Frame& top = stack_.back();
    if (!top.keys.insert(k).second) return fail_with("duplicate field `" + k + "`");
    top.pending_key = std::move(k);
    return true;
  }

  // The order of the tests matters. Once the root is complete, whatever the lexer objects to is
  // text after it, so "1 x" is "trailing characters" and not a syntax error. Next come inputs that
  // merely stop early; parse_json compares with that exact text, "unexpected end of json", so the
  // two must stay the same. The remaining kinds are told apart by the wording of nlohmann's
  // messages, except 406, its id for a number too large for a double.
  bool parse_error(std::size_t position, const std::string& /*last_token*/, const nlohmann::detail::exception& ex) {
    const std::string what = ex.what();
    const std::string at = " at byte " + std::to_string(position);
    if (root_done_) return fail_with("trailing characters");
    if (what.find("unexpected end of input") != std::string::npos ||
        what.find("missing closing quote") != std::string::npos) {
      return fail_with("unexpected end of json");
    }
    if (ex.id == 406) return fail_with("number out of range" + at);
    if (what.find("ill-formed UTF-8") != std::string::npos) return fail_with("invalid utf-8" + at);
    if (what.find("surrogate") != std::string::npos ||
        what.find("must be followed by 4 hex digits") != std::string::npos) {
      return fail_with("invalid unicode escape" + at);
    }
    return fail_with("invalid json" + at);
  }

  // Moves the root out, so a builder serves one parse. An error recorded by a handler is preferred
  // to the general text.
  Result<Json> finish(bool ok) && {
    if (!ok || !root_done_) return fail(error_.empty() ? "invalid json" : error_);
    return std::move(root_);
  }

 private:
  struct Frame {
    // Points into the parent's storage. It stays valid because a parent gets no further child, and
    // so cannot reallocate, while this container is open.
    Json* node;
    std::unordered_set<std::string> keys;  // linear lookups in an ordered object would be quadratic
    std::string pending_key;
  };

  // Keeps the first error; the returned false makes the parser stop.
  bool fail_with(std::string text) {
    if (error_.empty()) error_ = std::move(text);
    return false;
  }

  // Places a finished value; returns the stored node.
  Json* place(Json&& value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Frame& top = stack_.back();
    if (top.node->is_array()) {
      auto& array = top.node->get_ref<Json::array_t&>();
      array.push_back(std::move(value));
      return &array.back();
    }
    // Keys are known to be unique, so append without the ordered map's linear search.
    auto& object = top.node->get_ref<Json::object_t&>();
    object.Container::emplace_back(std::move(top.pending_key), std::move(value));
    return &object.Container::back().second;
  }

  bool put(Json&& value) {
    place(std::move(value));
    if (stack_.empty()) root_done_ = true;
    return true;
  }

  bool open(Json&& container) {
    // Checked before anything is stored, so kJsonMaxDepth containers may be open at once and the
    // next one is refused.
    if (stack_.size() >= kJsonMaxDepth) return fail_with("json nested too deeply");
    Json* node = place(std::move(container));
    stack_.push_back(Frame{node, {}, {}});
    return true;
  }

  bool close() {
    stack_.pop_back();
    if (stack_.empty()) root_done_ = true;
    return true;
  }

  Json root_;
  std::vector<Frame> stack_;
  bool root_done_ = false;
  std::string error_;
};

Error type_error(const Json& value, std::string_view expected) {
  return fail("invalid type: " + describe_json(value) + ", expected " + std::string(expected));
}

// A page's long literal is not echoed whole into an error.
std::string shown_literal(std::string_view literal) {
  std::string shown(literal.substr(0, 32));
  if (shown.size() < literal.size()) shown += "\u2026";
  return shown;
}

Result<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max, std::string_view type) {
  std::uint64_t n = 0;
  // Any literal but "-0" is outside the 64-bit range and so fails for every `max`; "-0" leaves `n`
  // at 0.
  if (auto literal = integer_literal_of(value)) {
    if (*literal != "-0") {
      // The unsigned test has to come first, as is_number_integer() is true for unsigned values
      // too and a large one would turn negative in the signed read below.
      return fail("invalid value: integer `" + shown_literal(*literal) + "`, expected " + std::string(type));
    }
  } else if (value.is_number_unsigned()) {
    n = value.get<std::uint64_t>();
  } else if (value.is_number_integer()) {
    const std::int64_t i = value.get<std::int64_t>();
    if (i < 0) return fail("invalid value: integer `" + std::to_string(i) + "`, expected " + std::string(type));
    n = static_cast<std::uint64_t>(i);
  } else {
    return type_error(value, type);
  }
  if (n > max) return fail("invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(type));
  return n;
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
  // nlohmann skips a byte-order mark; a file that starts with one is not JSON here.
  if (!text.empty() && static_cast<unsigned char>(text.front()) == 0xEF) return fail("invalid json at byte 1");
  // nlohmann's lexer takes a NUL byte for the end of input; JSON text never holds one
  // (inside a string it would have to be escaped).
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    // The part before the NUL decides the error. "1\0" has a complete value there, so the NUL is
    // trailing; "[1\0" merely stops early, so the NUL itself is at fault, at byte 3 counted from
    // 1; an earlier mistake is reported as it is. The part holds no NUL, so this recurses once.
    Result<Json> before = parse_json(text.substr(0, nul));
    if (before.ok()) return fail("trailing characters");
    if (before.error() != "unexpected end of json") return before;
    return fail("invalid json at byte " + std::to_string(nul + 1));
  }
  StrictBuilder builder;
  const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
  return std::move(builder).finish(ok);
}

// The view points into `value` and is good only as long as that value lives unchanged.
std::optional<std::string_view> integer_literal_of(const Json& value) {
  if (!value.is_binary()) return std::nullopt;
  const Json::binary_t& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kIntegerLiteralSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Absent for anything but an integer, so 1.0 has no sign here. A literal other than "-0" is never
// zero, which lets its first character decide.
std::optional<int> integer_sign(const Json& value) {
  if (auto literal = integer_literal_of(value)) return *literal == "-0" ? 0 : literal->front() == '-' ? -1 : 1;
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() == 0 ? 0 : 1;
  if (value.is_number_integer()) return value.get<std::int64_t>() < 0 ? -1 : value.get<std::int64_t>() == 0 ? 0 : 1;
  return std::nullopt;
}

std::optional<double> number_value(const Json& value) {
  // strtod needs a terminated string, hence the copy; the result is the nearest double, so digits
  // may be lost.
  if (auto literal = integer_literal_of(value)) return std::strtod(std::string(*literal).c_str(), nullptr);
  if (value.is_number()) return value.get<double>();
  return std::nullopt;
}

namespace {

void write_scalar(std::string& out, const Json& value) {
  // Literals go first because nlohmann would dump a binary value as an object with its bytes. In
  // the dump below non-ASCII text stays as it is and ill-formed UTF-8 is replaced instead of
  // throwing.
  if (auto literal = integer_literal_of(value)) {
    out += *literal;
  } else {
    out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

// nlohmann's own layout (compact, or `indent` spaces a level with "key": value), written with a
// stack of its own: a value read from outside is never walked by recursion on its depth.
std::string write_json(const Json& root, int indent) {
  struct Level {
    const Json* node;
    Json::const_iterator next;
  };
  std::string out;
  std::vector<Level> stack;
  const auto line = [&](std::size_t depth) {
    if (indent < 0) return;
    out += '\n';
    out.append(depth * static_cast<std::size_t>(indent), ' ');
  };
  const auto begin = [&](const Json& value) {
    if (!value.is_structured()) {
      write_scalar(out, value);
    } else if (value.empty()) {
      out += value.is_object() ? "{}" : "[]";
    } else {
      out += value.is_object() ? '{' : '[';
      stack.push_back(Level{&value, value.cbegin()});
    }
  };
  begin(root);
  while (!stack.empty()) {
    Level& top = stack.back();
    const Json& node = *top.node;
    if (top.next == node.cend()) {
      stack.pop_back();
      line(stack.size());
      out += node.is_object() ? '}' : ']';
      continue;
    }
    if (top.next != node.cbegin()) out += ',';
    line(stack.size());
    if (node.is_object()) {
      write_scalar(out, Json(top.next.key()));
      out += indent < 0 ? ":" : ": ";
    }
    const Json& value = *top.next;
    // Advanced before the value is begun, or the parent would write the same member again on its
    // return.
    ++top.next;
    begin(value);  // may grow the stack: `top` is not used after this
  }
  return out;
}

}  // namespace

std::string to_compact_json(const Json& value) { return write_json(value, -1); }

std::string to_pretty_json(const Json& value) { return write_json(value, 2); }

// U+2028 and U+2029 are legal inside JSON strings but ended the line in older JavaScript string
// literals. In JSON text they can stand only inside a string, so a plain replacement of their
// bytes E2 80 A8 and E2 80 A9 by escapes keeps the value the same.
std::string escape_script_separators(std::string_view json_text) {
  std::string out;
  out.reserve(json_text.size());
  for (std::size_t i = 0; i < json_text.size(); ++i) {
    if (json_text[i] == '\xE2' && i + 2 < json_text.size() && json_text[i + 1] == '\x80' &&
        (json_text[i + 2] == '\xA8' || json_text[i + 2] == '\xA9')) {
      out += json_text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += json_text[i];
    }
  }
  return out;
}

std::string json_for_script(const Json& value) { return escape_script_separators(to_compact_json(value)); }

namespace {

// The length of the well-formed UTF-8 sequence that starts at text[i] (a byte of 0x80 or more), or 0.
std::size_t utf8_sequence(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const auto next = [&](std::size_t k, unsigned lo, unsigned hi) {
    return k < text.size() && byte(k) >= lo && byte(k) <= hi;
  };
  const unsigned c = byte(i);
  if (c >= 0xC2 && c <= 0xDF) return next(i + 1, 0x80, 0xBF) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // The second byte's range is narrowed for two leads: after E0 it starts at A0, which shuts out
    // overlong forms, and after ED it ends at 9F, which shuts out surrogates.
    const bool ok = next(i + 1, c == 0xE0 ? 0xA0 : 0x80, c == 0xED ? 0x9F : 0xBF) && next(i + 2, 0x80, 0xBF);
    return ok ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // In the same way F0 needs 90 or more, against overlong forms, and F4 at most 8F, as code
    // points end at U+10FFFF.
    const bool ok = next(i + 1, c == 0xF0 ? 0x90 : 0x80, c == 0xF4 ? 0x8F : 0xBF) && next(i + 2, 0x80, 0xBF) &&
                    next(i + 3, 0x80, 0xBF);
    return ok ? 4 : 0;
  }
  return 0;
}

}  // namespace

// Appends `text` as a quoted string in one pass, without building a Json unless the text is
// ill-formed. Plain bytes are not copied singly: `run` marks where they began, and they go out
// together at the next special character or at the end. For a"b the run "a" is flushed, the
// escaped quote added, and `run` moved to "b". `text` must not point into `out`, whose storage may
// move.
void append_script_json_string(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t run = 0;  // the start of the bytes that go out as they are
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(text.data() + run, i - run);
    if (c < 0x80) {
      static constexpr char kHex[] = "0123456789abcdef";
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\r':
          out += "\\r";
          break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
      }
      ++i;
    } else {
      const std::size_t n = utf8_sequence(text, i);
      if (n == 0) {
        // Ill-formed text is rare: the general writer's replacement rules hold for it.
        out.resize(start);
        out += json_for_script(Json(std::string(text)));
        return;
      }
      if (n == 3 && c == 0xE2 && text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
        out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      } else {
        out.append(text.data() + i, n);
      }
      i += n;
    }
    // Both branches have written their bytes and moved `i` past them, so the next run starts here.
    run = i;
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + to_compact_json(value) + "`";
    case Json::value_t::binary:
      // Literals are binary values to nlohmann but integers to the reader of the error.
      if (auto literal = integer_literal_of(value)) return "integer `" + shown_literal(*literal) + "`";
      return "a value";
    case Json::value_t::string: {
      // Long page texts are not echoed whole into an error.
      const auto& s = value.get_ref<const std::string&>();
      std::string shown = cut_code_points(s, 32);
      if (shown.size() < s.size()) shown += "\u2026";
      // Written as JSON, so that quotes and control characters in the text come out escaped.
      return "string " + to_compact_json(Json(shown));
    }
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
      return "array";
    default:
      return "a value";
  }
}

Result<std::string> read_string(const Json& value) {
  if (!value.is_string()) return type_error(value, "a string");
  return value.get<std::string>();
}

Result<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) return type_error(value, "a boolean");
  return value.get<bool>();
}

// The narrowing cast loses nothing, since read_unsigned has already refused values above the
// limit: 300 gives "invalid value: integer `300`, expected u8". The wider readers below work
// alike.
Result<std::uint8_t> read_u8(const Json& value) {
  auto n = read_unsigned(value, std::numeric_limits<std::uint8_t>::max(), "u8");
  if (!n) return std::move(n).take_error();
  return static_cast<std::uint8_t>(*n);
}

Result<std::uint16_t> read_u16(const Json& value) {
  auto n = read_unsigned(value, std::numeric_limits<std::uint16_t>::max(), "u16");
  if (!n) return std::move(n).take_error();
  return static_cast<std::uint16_t>(*n);
}

Result<std::uint32_t> read_u32(const Json& value) {
  auto n = read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!n) return std::move(n).take_error();
  return static_cast<std::uint32_t>(*n);
}

Result<std::uint64_t> read_u64(const Json& value) {
  return read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<std::int64_t> read_i64(const Json& value) {
  if (auto literal = integer_literal_of(value)) {
    if (*literal == "-0") return std::int64_t{0};
    return fail("invalid value: integer `" + shown_literal(*literal) + "`, expected i64");
  }
  if (value.is_number_unsigned()) {
    const std::uint64_t n = value.get<std::uint64_t>();
    // 9223372036854775808 fits the unsigned type but not i64; without this test the cast would
    // make it negative.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail("invalid value: integer `" + std::to_string(n) + "`, expected i64");
    }
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return type_error(value, "i64");
}

// The reader keeps a pointer to `value`, which must outlive it. An array may be shorter than
// `members`, the missing tail then counting as absent, but not longer. Members of an object that
// are not in the list are not refused here.
Result<RecordReader> RecordReader::open(const Json& value, std::vector<std::string> members, RecordForm form,
                                        std::string path) {
  const std::string at = path.empty() ? std::string() : " at `" + path + "`";
  RecordReader reader;
  if (value.is_object()) {
    reader.object_ = &value;
  } else if (value.is_array() && form == RecordForm::object_or_array) {
    if (value.size() > members.size()) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected at most " +
                  std::to_string(members.size()) + " values" + at);
    }
    reader.array_ = &value;
  } else {
    return fail("invalid type: " + describe_json(value) + ", expected an object" + at);
  }
  reader.members_ = std::move(members);
  reader.path_ = std::move(path);
  return reader;
}

// An array element belongs to the member name of the same index: with members x and y and the
// array [5], x finds 5 and y finds nothing. A member that is present as JSON null gives a pointer
// to that null, so nullptr means absent.
const Json* RecordReader::find(std::string_view name) const {
  if (object_ != nullptr) {
    auto it = object_->find(name);
    return it == object_->end() ? nullptr : &*it;
  }
  if (array_ != nullptr) {
    for (std::size_t i = 0; i < members_.size(); ++i) {
      if (members_[i] == name) return i < array_->size() ? &(*array_)[i] : nullptr;
    }
  }
  return nullptr;
}

// An absent member is a successful result holding nullptr, so the pointer needs its own test.
Result<const Json*> RecordReader::lookup(std::string_view name) const { return find(name); }

// Builds dotted paths: "width" under the path "window" is "window.width", and at the top level
// just "width".
std::string RecordReader::path_of(std::string_view name) const {
  return path_.empty() ? std::string(name) : path_ + "." + std::string(name);
}

Error RecordReader::member_error(std::string_view name, const std::string& reason) const {
  return fail(reason + " at `" + path_of(name) + "`");
}

}  // namespace zov::base
