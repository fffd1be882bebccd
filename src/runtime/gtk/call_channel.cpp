#include "runtime/gtk/call_channel.h"

#include <memory>
#include <string>

#include "base/json.h"
#include "runtime/gtk/gobject_ptr.h"
#include "runtime/gtk/web_window.h"

namespace zov::runtime::gtk {

base::Result<CallEnvelope> read_envelope(std::string_view message) {
  auto envelope = base::parse_json(message);
  if (!envelope || !envelope->is_object()) return base::fail("the call could not be read");
  auto url = envelope->find("url");
  auto call = envelope->find("call");
  if (url == envelope->end() || call == envelope->end() || !url->is_string() || !call->is_string())
    return base::fail("the call could not be read");
  return CallEnvelope{url->get<std::string>(), call->get<std::string>()};
}

namespace {

void answer_call(WebKitScriptMessageReply* reply, JSCContext* js, bool ok, const Json& value) {
  Json out = {{"ok", ok}, {"value", value}};
  std::string text = base::to_compact_json(out);
  JSCValue* v = jsc_value_new_string(js, text.c_str());
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
}

}  // namespace

gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  JSCContext* js = jsc_value_get_context(message);
  auto envelope = read_envelope(jsc_value_is_string(message) ? GStr(jsc_value_to_string(message)).str() : "");
  if (!envelope) {
    answer_call(reply, js, false, envelope.error());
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
  w->owner->host().host_call(w->label, envelope->url, envelope->call, std::move(sink));
  return TRUE;
}

}  // namespace zov::runtime::gtk
