/*
 * Sorts a call's payload once, at construction, into object, raw bytes or neither, and that
 * decides how each lookup answers.
 */
#include "runtime/args.h"

namespace zov::runtime {

Args::Args(std::string command, Payload payload) : command_(std::move(command)) {
  if (auto* json = std::get_if<Json>(&payload)) {
    if (json->is_object()) object_.emplace(std::move(*json));
  } else {
    raw_bytes_ = true;
  }
}

base::Result<const base::Json*> Args::lookup(std::string_view key) const {
  if (raw_bytes_) return refusal(key, "the arguments are raw bytes, not JSON");
  // A payload of `[1]` ends here: required() then refuses with a missing key, while optional()
  // yields an absent value.
  if (!object_) return static_cast<const base::Json*>(nullptr);
  auto it = object_->find(key);
  if (it == object_->end()) return static_cast<const base::Json*>(nullptr);
  // Points into object_, so it must not outlive this Args.
  return &*it;
}

base::Error Args::refusal(std::string_view key, std::string_view reason) const {
  return base::fail("invalid argument `" + std::string(key) + "` of command " + command_ + ": " + std::string(reason));
}

}  // namespace zov::runtime
