/*
 * Turns a page's call text into a name and payload, and passes back its one answer. Copies of a
 * Responder share a State, so the first resolve or reject on any copy takes the done flag and runs
 * the sink.
 */
#include "runtime/call.h"

#include "base/encoding.h"
#include "base/json.h"

namespace zov::runtime {

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

bool Responder::resolve(Json value) const {
  // exchange sets the flag and reads its old value in one atomic step, so of two racing threads
  // just one goes on.
  if (!state_ || state_->done.exchange(true)) return false;
  if (state_->sink) state_->sink(true, std::move(value));
  return true;
}

bool Responder::reject(std::string text) const {
  if (!state_ || state_->done.exchange(true)) return false;
  if (state_->sink) state_->sink(false, Json(std::move(text)));
  return true;
}

base::Result<PageCall> read_page_call(std::string_view text) {
  auto parsed = base::parse_json(text);
  if (!parsed) return base::fail("the call could not be read: " + parsed.error());
  Json& call = *parsed;
  auto cmd = call.is_object() ? call.find("cmd") : call.end();
  if (!call.is_object() || cmd == call.end() || !cmd->is_string()) return base::fail("the call could not be read");
  PageCall out{cmd->get<std::string>(), Json(nullptr)};
  // "raw" wins when "args" is there too; with neither, the payload stays JSON null.
  if (auto raw = call.find("raw"); raw != call.end()) {
    if (!raw->is_string()) return base::fail("the call's bytes could not be read");
    auto bytes = base::base64_decode(raw->get_ref<const std::string&>());
    if (!bytes) return base::fail("the call's bytes could not be read");
    out.payload = RawBytes{std::move(bytes).value()};
  } else if (auto args = call.find("args"); args != call.end()) {
    out.payload = std::move(*args);  // moved, never copied: a page's value can be deep
  }
  return out;
}

bool Responder::answered() const { return !state_ || state_->done.load(); }

}  // namespace zov::runtime
