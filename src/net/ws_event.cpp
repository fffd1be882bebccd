#include "net/ws_event.h"

#include "runtime/app.h"

namespace zov::net {

std::string ws_event_script(const WsEvent& event) {
  static constexpr std::string_view kKinds[] = {"open", "message", "error", "close"};
  static constexpr std::string_view kTextKeys[] = {"route", "data", "message", "reason"};
  const auto k = static_cast<std::size_t>(event.kind);
  std::string script;
  script.reserve(event.text.size() + 128);
  script += "window.dispatchEvent(new CustomEvent('";
  script += kWsEventName;
  script += "',{detail:{\"kind\":\"";
  script += kKinds[k];
  script += "\",\"id\":";
  script += std::to_string(event.id);
  if (event.kind == WsEvent::Kind::Close) {
    script += ",\"code\":";
    script += std::to_string(event.code);
  }
  script += ",\"";
  script += kTextKeys[k];
  script += "\":";
  base::append_script_json_string(script, event.text);
  script += "}}))";
  return script;
}

bool PageEvents::emit(runtime::App& app, const std::string& owner, std::string script) {
  return put(app, owner, std::move(script), true);
}

// Never waits: the main thread settles, and it is what takes.
bool PageEvents::settle(runtime::App& app, const std::string& owner) {
  return put(app, owner, std::string(kSettleScript), false);
}

bool PageEvents::put(runtime::App& app, const std::string& owner, std::string script, bool bounded) {
  if (!app.window(owner)) return false;
  bool first = false;
  {
    std::unique_lock lock(mutex_);
    auto full = [&] {
      auto it = waiting_.find(owner);
      return it != waiting_.end() && it->second.bytes >= limits_.waiting_bytes;
    };
    if (bounded && full() && !taken_.wait_for(lock, limits_.wait, [&] { return !full(); })) return false;
    auto [it, fresh] = waiting_.try_emplace(owner);
    it->second.bytes += script.size();
    it->second.scripts.push_back(std::move(script));
    first = fresh;
  }
  // Only the first waiting event asks for a take; later ones ride along with it.
  if (!first || schedule(app, owner)) return true;
  drop(owner);
  return false;
}

bool PageEvents::schedule(runtime::App& app, const std::string& owner) {
  auto window = app.window(owner);
  if (!window) return false;
  // A take the loop drops unrun (it is ending) must not leave the window's entry waiting for it.
  struct Due {
    std::weak_ptr<PageEvents> events;
    std::string owner;
    bool ran = false;
    ~Due() {
      if (auto self = events.lock(); self && !ran) self->drop(owner);
    }
  };
  auto due = std::make_shared<Due>();
  due->events = weak_from_this();
  due->owner = owner;
  return window
      ->eval_soon([due, &app] {
        due->ran = true;
        auto self = due->events.lock();
        return self ? self->take(app, due->owner) : std::vector<std::string>();
      })
      .ok();
}

std::vector<std::string> PageEvents::take(runtime::App& app, const std::string& owner) {
  std::vector<std::string> batch;
  bool more = false;
  {
    std::lock_guard lock(mutex_);
    auto it = waiting_.find(owner);
    if (it == waiting_.end()) return batch;
    Queue& queue = it->second;
    std::size_t bytes = 0;
    while (!queue.scripts.empty() && batch.size() < limits_.batch_events &&
           (batch.empty() || bytes + queue.scripts.front().size() <= limits_.batch_bytes)) {
      bytes += queue.scripts.front().size();
      queue.bytes -= queue.scripts.front().size();
      batch.push_back(std::move(queue.scripts.front()));
      queue.scripts.pop_front();
    }
    more = !queue.scripts.empty();
    if (!more) waiting_.erase(it);
  }
  taken_.notify_all();
  // The rest goes in a later turn of the loop, behind whatever else is waiting there.
  if (more && !schedule(app, owner)) drop(owner);
  return batch;
}

void PageEvents::drop(const std::string& owner) {
  {
    std::lock_guard lock(mutex_);
    waiting_.erase(owner);
  }
  taken_.notify_all();
}

bool emit_ws_event(runtime::App& app, PageEvents& events, const std::string& owner, const WsEvent& event) {
  return events.emit(app, owner, ws_event_script(event));
}

}  // namespace zov::net
