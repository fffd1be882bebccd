#include "net/ws_event.h"

#include "runtime/app.h"

namespace zov::net {

base::Json ws_event_json(const WsEvent& event) {
  static constexpr const char* kKinds[] = {"open", "message", "error", "close"};
  static constexpr const char* kTextKeys[] = {"route", "data", "message", "reason"};
  const auto k = static_cast<std::size_t>(event.kind);
  base::Json json = base::Json::object();
  json["kind"] = kKinds[k];
  json["id"] = event.id;
  if (event.kind == WsEvent::Kind::Close) json["code"] = event.code;
  json[kTextKeys[k]] = event.text;
  return json;
}

std::string event_script(std::string_view name, const base::Json& detail) {
  return "window.dispatchEvent(new CustomEvent('" + std::string(name) + "',{detail:" + base::json_for_script(detail) +
         "}))";
}

bool emit_ws_event(runtime::App& app, const std::string& owner, const WsEvent& event) {
  auto window = app.window(owner);
  if (!window) return false;
  return window->eval(event_script(kWsEventName, ws_event_json(event))).ok();
}

}  // namespace zov::net
