#pragma once
// What a page learns about a hub socket: one event per state change or message, dispatched in the
// owning window's page as the DOM event zov-desktop-ws.
#include <cstdint>
#include <string>
#include <string_view>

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

// Compact JSON with the members of its kind in order: {kind,id,route|data|message} or {kind,id,code,reason}.
base::Json ws_event_json(const WsEvent& event);

// "window.dispatchEvent(new CustomEvent('<name>',{detail:<json>}))" with U+2028 / U+2029 escaped.
std::string event_script(std::string_view name, const base::Json& detail);

// Hands the event's script to the owner's page without waiting for it to run; false when no window has
// that label or the page refused the script.
bool emit_ws_event(runtime::App& app, const std::string& owner, const WsEvent& event);

}  // namespace zov::net
