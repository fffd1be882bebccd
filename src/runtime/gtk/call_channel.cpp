#include "runtime/gtk/call_channel.h"

#include <memory>
#include <string>

#include "runtime/gtk/gobject_ptr.h"
#include "runtime/gtk/web_window.h"

namespace zov::runtime::gtk {

base::Result<PageCall> read_call(const std::string& message) {
  Json envelope = Json::parse(message, nullptr, false);
  Json call;
  if (envelope.is_object() && envelope["url"].is_string() && envelope["call"].is_string())
    call = Json::parse(envelope["call"].get<std::string>(), nullptr, false);
  if (!call.is_object() || !call["cmd"].is_string()) return base::fail("the call could not be read");
  Payload payload = Json(nullptr);
  if (call.contains("raw")) {
    if (!call["raw"].is_string()) return base::fail("the call's bytes could not be read");
    gsize n = 0;
    guchar* bytes = g_base64_decode(call["raw"].get<std::string>().c_str(), &n);
    payload = RawBytes{std::string(reinterpret_cast<char*>(bytes), n)};
    g_free(bytes);
  } else if (call.contains("args")) {
    payload = std::move(call["args"]);
  }
  return PageCall{envelope["url"].get<std::string>(), call["cmd"].get<std::string>(), std::move(payload)};
}

namespace {

void answer_call(WebKitScriptMessageReply* reply, JSCContext* js, bool ok, const Json& value) {
  Json out = {{"ok", ok}, {"value", value}};
  std::string text = out.dump(-1, ' ', false, Json::error_handler_t::replace);
  JSCValue* v = jsc_value_new_string(js, text.c_str());
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
}

}  // namespace

gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  JSCContext* js = jsc_value_get_context(message);
  auto call = read_call(jsc_value_is_string(message) ? GStr(jsc_value_to_string(message)).str() : "");
  if (!call) {
    answer_call(reply, js, false, call.error());
    return TRUE;
  }
  // The reply and its context stay alive until the one answer is given, whenever that is. They are
  // engine objects: whichever thread drops the last handle, they are let go on the main thread (or
  // kept, once the loop has ended, rather than touched from another thread).
  struct Pending {
    JSCContext* js;
    WebKitScriptMessageReply* reply;
    std::shared_ptr<Mailbox> mailbox;
  };
  std::shared_ptr<Pending> pending(
      new Pending{JSC_CONTEXT(g_object_ref(js)), webkit_script_message_reply_ref(reply), w->owner->mailbox()},
      [](Pending* p) {
        auto drop = [js = p->js, reply = p->reply] {
          webkit_script_message_reply_unref(reply);
          g_object_unref(js);
        };
        if (p->mailbox->on_main())
          drop();
        else
          (void)p->mailbox->post(drop);
        delete p;
      });
  Responder::Sink sink = [pending](bool ok, Json value) {
    auto give = [pending, ok, value = std::move(value)] { answer_call(pending->reply, pending->js, ok, value); };
    if (pending->mailbox->on_main())
      give();
    else
      (void)pending->mailbox->post(std::move(give));
  };
  w->owner->host().host_call(w->label, std::move(call->url), std::move(call->cmd), std::move(call->payload),
                             std::move(sink));
  return TRUE;
}

}  // namespace zov::runtime::gtk
