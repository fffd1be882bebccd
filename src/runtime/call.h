#pragma once
// A page's command call as the access check lets it through to the invoke handler.
#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"

namespace zov::runtime {

class App;
class Window;

// Ordered: results reach the page with their members in the order the shell wrote them.
using Json = nlohmann::ordered_json;

// Raw bytes sent instead of JSON arguments.
struct RawBytes {
  std::string bytes;
};

// What the page passed as arguments: JSON (absent arguments arrive as null) or raw bytes.
using Payload = std::variant<Json, RawBytes>;

// Answers the page's pending call exactly once; later answers are ignored. Safe from any thread:
// the answer reaches the page through the main thread.
class Responder {
 public:
  using Sink = std::function<void(bool ok, Json value)>;

  Responder() = default;
  explicit Responder(Sink sink);

  // A JSON value (null for nothing to say).
  bool resolve(Json value) const;
  // The error value is the text itself, a JSON string.
  bool reject(std::string text) const;
  bool answered() const;

 private:
  struct State {
    std::atomic<bool> done{false};
    Sink sink;
  };
  std::shared_ptr<State> state_;
};

// A page's call as the page's end of the channel writes it: {"cmd": name, "args": value} or, for
// raw bytes, {"cmd": name, "raw": Base64}. Read once, here, by the strict reader for every backend.
struct PageCall {
  std::string name;
  Payload payload;
};
base::Result<PageCall> read_page_call(std::string_view text);

struct Call {
  std::string name;
  Payload payload;
  std::shared_ptr<Window> window;  // the calling window
  App* app = nullptr;
  Responder responder;
};

}  // namespace zov::runtime
