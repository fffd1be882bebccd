#pragma once
// The shell's end of the call channel: a page's call, read from the shell's script world, goes to the
// runtime with the document's real address, and its one answer goes back.
#include <webkit2/webkit2.h>

#include <string>

#include "base/result.h"
#include "runtime/call.h"

namespace zov::runtime::gtk {

inline constexpr const char* ipc_world = "zov-ipc";
inline constexpr const char* ipc_handler = "zov";

// A call as the shell's script world sends it: {"url": document address, "call": the page's call text},
// where the call holds "cmd" and either "args" (JSON) or "raw" (base64 bytes).
struct PageCall {
  std::string url;
  std::string cmd;
  Payload payload;
};
base::Result<PageCall> read_call(const std::string& message);

// The script-message-with-reply-received handler of a window's content manager; data is its WebWindow.
gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data);

}  // namespace zov::runtime::gtk
