#pragma once
// The shell's end of the call channel: a page's call, read from the shell's script world, goes to the
// runtime with the document's real address, and its one answer goes back.
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "base/result.h"
#include "runtime/call.h"

namespace zov::runtime::gtk {

inline constexpr const char* ipc_world = "zov-ipc";
inline constexpr const char* ipc_handler = "zov";

// What the shell's script world sends: {"url": the document's real address, "call": the page's call
// text}. Only the envelope is read here; the call itself is read by the runtime, as on every backend.
struct CallEnvelope {
  std::string url;
  std::string call;
};
base::Result<CallEnvelope> read_envelope(std::string_view message);

// The script-message-with-reply-received handler of a window's content manager; data is its WebWindow.
gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data);

}  // namespace zov::runtime::gtk
