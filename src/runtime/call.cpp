#include "runtime/call.h"

namespace zov::runtime {

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

bool Responder::resolve(Json value) const {
  if (!state_ || state_->done.exchange(true)) return false;
  if (state_->sink) state_->sink(true, std::move(value));
  return true;
}

bool Responder::reject(std::string text) const {
  if (!state_ || state_->done.exchange(true)) return false;
  if (state_->sink) state_->sink(false, Json(std::move(text)));
  return true;
}

bool Responder::answered() const { return !state_ || state_->done.load(); }

}  // namespace zov::runtime
