#pragma once
// The argument reader of command calls: one JSON argument of a call, by key, converted to the
// parameter's type, or the refusal text the page sees (naming the key, the command and the reason).
//
// A payload that is not a JSON object has no keys. A raw-bytes payload is refused by every read.
// Optional arguments are absent when the key is missing or the value is null.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "base/result.h"
#include "runtime/call.h"

namespace zov::runtime {

class Args {
 public:
  // The payload is taken over (never copied: a page's value can be deep); later reads look keys up in it.
  Args(std::string command, Payload payload);

  // `read` is `Result<T>(const base::Json&)` or `Result<T>(const base::Json&, const std::string& key)`,
  // as the record readers of base/json.h are.
  template <class F>
  auto required(std::string_view key, F&& read) const;
  template <class F>
  auto optional(std::string_view key, F&& read) const;

  base::Result<std::string> string(std::string_view key) const;
  base::Result<bool> boolean(std::string_view key) const;
  base::Result<std::uint32_t> u32(std::string_view key) const;
  base::Result<std::uint64_t> u64(std::string_view key) const;
  base::Result<std::optional<std::string>> optional_string(std::string_view key) const;
  base::Result<std::optional<bool>> optional_boolean(std::string_view key) const;

  const std::string& command() const { return command_; }

 private:
  // The value under the key (nullptr when absent), or the refusal for a raw-bytes payload.
  base::Result<const base::Json*> lookup(std::string_view key) const;
  base::Error refusal(std::string_view key, std::string_view reason) const;

  std::string command_;
  std::optional<base::Json> object_;  // the payload when it is a JSON object
  bool raw_bytes_ = false;
};

template <class F>
auto Args::required(std::string_view key, F&& read) const {
  using T = base::json_detail::read_value_t<F>;
  auto found = lookup(key);
  if (!found) return base::Result<T>(std::move(found).take_error());
  if (*found == nullptr) return base::Result<T>(refusal(key, "the key is missing"));
  base::Result<T> got = base::json_detail::call_read(read, **found, std::string(key));
  if (!got) return base::Result<T>(refusal(key, got.error()));
  return got;
}

template <class F>
auto Args::optional(std::string_view key, F&& read) const {
  using T = base::json_detail::read_value_t<F>;
  using Out = base::Result<std::optional<T>>;
  auto found = lookup(key);
  if (!found) return Out(std::move(found).take_error());
  if (*found == nullptr || (*found)->is_null()) return Out(std::optional<T>());
  base::Result<T> got = base::json_detail::call_read(read, **found, std::string(key));
  if (!got) return Out(refusal(key, got.error()));
  return Out(std::optional<T>(std::move(got).value()));
}

inline base::Result<std::string> Args::string(std::string_view key) const { return required(key, base::read_string); }
inline base::Result<bool> Args::boolean(std::string_view key) const { return required(key, base::read_bool); }
inline base::Result<std::uint32_t> Args::u32(std::string_view key) const { return required(key, base::read_u32); }
inline base::Result<std::uint64_t> Args::u64(std::string_view key) const { return required(key, base::read_u64); }
inline base::Result<std::optional<std::string>> Args::optional_string(std::string_view key) const {
  return optional(key, base::read_string);
}
inline base::Result<std::optional<bool>> Args::optional_boolean(std::string_view key) const {
  return optional(key, base::read_bool);
}

}  // namespace zov::runtime
