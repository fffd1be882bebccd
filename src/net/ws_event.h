#pragma once
// What a page learns about a hub socket: one event per state change or message, dispatched in the
// owning window's page as the DOM event zov-desktop-ws.
//
// Threads: the socket tasks emit from pool threads without waiting for the main thread; the main
// thread takes what is waiting for a window and evaluates it in that window's page.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace zov::runtime {
class App;
}  // namespace zov::runtime

namespace zov::net {

inline constexpr std::string_view kWsEventName = "zov-desktop-ws";

struct WsEvent {
  enum class Kind { Open, Message, Error, Close };
  Kind kind = Kind::Open;
  std::uint64_t id = 0;
  std::string text;        // open: the route; message: the data; error: the message; close: the reason
  std::uint16_t code = 0;  // close only
};

// "window.dispatchEvent(new CustomEvent('zov-desktop-ws',{detail:<json>}))": the event as compact JSON
// with the members of its kind in order ({kind,id,route|data|message} or {kind,id,code,reason}), U+2028
// and U+2029 escaped, written in one pass.
std::string ws_event_script(const WsEvent& event);

// An evaluation between a call's answer and what follows it. The answer reaches the page's
// script as promise jobs that the engine runs only when some script of the page ends; an event script
// that came first would run before them.
inline constexpr std::string_view kSettleScript = "void 0";

// Bounds of what one hop to the main thread takes and of what may wait for one window.
struct PageEventLimits {
  std::size_t batch_events = 1024;
  std::size_t batch_bytes = 1 << 20;
  // Beyond this an emitter waits for the main thread to take some (one event always gets in).
  std::size_t waiting_bytes = 16 << 20;
  std::chrono::milliseconds wait = std::chrono::seconds(30);
};

// Socket events on their way to the pages, per window in the order emitted. The main thread takes
// every event of a window that is waiting when it gets there, up to a batch's bounds, and evaluates
// each as a script of its own: a burst costs one hop, and every message is still one evaluation.
class PageEvents : public std::enable_shared_from_this<PageEvents> {
 public:
  explicit PageEvents(PageEventLimits limits = {}) : limits_(limits) {}
  // False when no window has the owner's label, the loop is not running, or the page has not taken
  // its events for the limits' wait.
  bool emit(runtime::App& app, const std::string& owner, std::string script);
  // Everything emitted for the owner from now on reaches the page after whatever the main thread
  // answers the page before it next turns to the loop: a settle script goes first, alone.
  bool settle(runtime::App& app, const std::string& owner);

 private:
  struct Queue {
    std::deque<std::string> scripts;
    std::size_t bytes = 0;
  };
  // Each window's entry lives from its first waiting event until a take finds it empty.
  bool put(runtime::App& app, const std::string& owner, std::string script, bool bounded);
  bool schedule(runtime::App& app, const std::string& owner);
  std::vector<std::string> take(runtime::App& app, const std::string& owner);
  void drop(const std::string& owner);

  const PageEventLimits limits_;
  std::mutex mutex_;
  std::condition_variable taken_;
  std::map<std::string, Queue, std::less<>> waiting_;
};

// Hands the event's script to the owner's page without waiting for it to run; false when no window has
// that label or the page refused the script.
bool emit_ws_event(runtime::App& app, PageEvents& events, const std::string& owner, const WsEvent& event);

}  // namespace zov::net
