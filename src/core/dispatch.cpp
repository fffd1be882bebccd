#include "core/dispatch.h"

#include <exception>

#include "net/requests.h"
#include "net/router.h"
#include "runtime/async.h"
#include "windows/asks.h"
#include "windows/leases.h"
#include "windows/notify.h"
#include "windows/shell.h"
#include "windows/vault.h"
#include "windows/window_commands.h"

namespace zov::core {

namespace {

// Takes the value of a Result into `name`, or ends the row with its error (the page's refusal).
#define ZOV_TRY(name, expr)                                         \
  auto name##_result = (expr);                                      \
  if (!name##_result) return std::move(name##_result).take_error(); \
  auto name = std::move(name##_result).value()

// Runs a row with the call and answers the page once; nothing thrown leaves here.
void run_row(const CommandRow& row, runtime::Call call) {
  runtime::Responder responder = call.responder;
  const std::string name = call.name;
  try {
    CallCtx ctx(std::move(call));
    Reply reply = row.body(ctx);
    if (ctx.deferred()) return;
    if (reply) {
      responder.resolve(std::move(reply).value());
    } else {
      responder.reject(reply.error());
    }
  } catch (const std::exception& e) {
    responder.reject("command " + name + " failed: " + e.what());
  } catch (...) {
    responder.reject("command " + name + " failed");
  }
}

}  // namespace

CallCtx::CallCtx(runtime::Call call) : call_(std::move(call)), args_(call_.name, std::move(call_.payload)) {}

std::function<void(Reply)> CallCtx::answer_later() {
  deferred_ = true;
  return [responder = call_.responder](Reply reply) {
    if (reply) {
      responder.resolve(std::move(reply).value());
    } else {
      responder.reject(reply.error());
    }
  };
}

base::Error CallCtx::missing_state(std::string_view param) const {
  return base::fail("state `" + std::string(param) + "` of command " + call_.name + " is not managed");
}

const std::vector<CommandRow>& command_table() {
  // One row per command: its exact name, whether it runs at once (on the main thread) or as a task,
  // and a body that reads its parameters in order (the window, then the state with
  // ctx.state<T>("param"), then the JSON arguments with ctx.args()), each through ZOV_TRY so that the
  // first refusal ends the call, and then returns the body's result through reply(). For example:
  //   {"zov_vault_get", Runs::Now, [](CallCtx& c) -> Reply {
  //      ZOV_TRY(vault, c.state<windows::Vault>("vault"));
  //      ZOV_TRY(id, c.args().string("id"));
  //      return reply(windows::zov_vault_get(c.window(), *vault, id));
  //    }},
  // A name of the access table without a row here is answered as a command not found.
  // zov_net_info and zov_net_exchange run at once: they only hand the request to the HTTP client's
  // event thread, which answers, so a worker in between would be one more hand-over and no work.
  static const std::vector<CommandRow> table = {
      {"zov_new_desk", Runs::Task,
       [](CallCtx& c) -> Reply {
         ZOV_TRY(path, c.args().optional_string("path"));
         ZOV_TRY(reuse, c.args().optional_boolean("reuse"));
         return reply(windows::zov_new_desk(c.app(), c.window().label(), std::move(path), reuse));
       }},
      {"zov_close_desk", Runs::Now,
       [](CallCtx& c) -> Reply { return reply(windows::zov_close_desk(c.app(), c.window().label())); }},
      {"zov_close_block", Runs::Now,
       [](CallCtx& c) -> Reply { return reply(windows::zov_close_block(c.app(), c.window().label())); }},
      {"zov_notify", Runs::Now,
       [](CallCtx& c) -> Reply {
         ZOV_TRY(pace, c.state<windows::Pace>("pace"));
         ZOV_TRY(note, c.args().required("note", windows::read_note));
         return reply(windows::zov_notify(c.app(), *pace, c.window().label(), note));
       }},
      {"zov_pilot_lease", Runs::Now,
       [](CallCtx& c) -> Reply {
         ZOV_TRY(leases, c.state<windows::Leases>("leases"));
         ZOV_TRY(account, c.args().string("account"));
         ZOV_TRY(lease, windows::zov_pilot_lease(*leases, c.window().label(), account));
         return windows::to_json(lease);
       }},
      {"zov_pilot_release", Runs::Now,
       [](CallCtx& c) -> Reply {
         ZOV_TRY(leases, c.state<windows::Leases>("leases"));
         ZOV_TRY(account, c.args().string("account"));
         return reply(windows::zov_pilot_release(*leases, c.window().label(), account));
       }},
      {"zov_pilot_live", Runs::Now,
       [](CallCtx& c) -> Reply {
         ZOV_TRY(leases, c.state<windows::Leases>("leases"));
         ZOV_TRY(live, c.args().u32("live"));
         ZOV_TRY(words, c.args().optional("words", windows::read_words));
         ZOV_TRY(doc, c.args().optional_string("doc"));
         return reply(windows::zov_pilot_live(c.app(), *leases, c.window().label(), live, words, doc));
       }},
      {"zov_net_get", Runs::Now,
       [](CallCtx& c) -> Reply {
         ZOV_TRY(router, c.state<net::NetRouter>("router"));
         return reply(net::zov_net_get(*router, c.window().label()));
       }},
      {"zov_net_set", Runs::Now,
       [](CallCtx& c) -> Reply {
         ZOV_TRY(router, c.state<net::NetRouter>("router"));
         ZOV_TRY(ws, c.state<net::WsHub>("ws"));
         ZOV_TRY(config, c.args().required("config", net::read_net_config));
         return reply(net::zov_net_set(*router, *ws, c.window().label(), config));
       }},
      {"zov_net_ping", Runs::Task,
       [](CallCtx& c) -> Reply {
         ZOV_TRY(router, c.state<net::NetRouter>("router"));
         ZOV_TRY(config, c.args().optional("config", net::read_net_config));
         net::zov_net_ping(router, c.window().label(), std::move(config), c.answer_later());
         return answered_later();
       }},
      {"zov_net_info", Runs::Now,
       [](CallCtx& c) -> Reply {
         ZOV_TRY(router, c.state<net::NetRouter>("router"));
         ZOV_TRY(body, c.args().string("body"));
         net::zov_net_info(router, c.window().label(), std::move(body), c.answer_later());
         return answered_later();
       }},
      {"zov_net_exchange", Runs::Now,
       [](CallCtx& c) -> Reply {
         ZOV_TRY(router, c.state<net::NetRouter>("router"));
         ZOV_TRY(body, c.args().string("body"));
         net::zov_net_exchange(router, c.window().label(), std::move(body), c.answer_later());
         return answered_later();
       }},
      // The vault's store calls finish on the store's own worker, in the order they came.
      {"zov_vault_get", Runs::Now,
       [](CallCtx& c) -> Reply {
         ZOV_TRY(vault, c.state<windows::Vault>("vault"));
         ZOV_TRY(id, c.args().string("id"));
         windows::zov_vault_get(vault, c.window().label(), id, c.answer_later());
         return answered_later();
       }},
      {"zov_vault_put", Runs::Now,
       [](CallCtx& c) -> Reply {
         ZOV_TRY(vault, c.state<windows::Vault>("vault"));
         ZOV_TRY(id, c.args().string("id"));
         ZOV_TRY(value, c.args().string("value"));
         windows::zov_vault_put(vault, c.window().label(), id, value, c.answer_later());
         return answered_later();
       }},
      {"zov_vault_put_if_absent", Runs::Now,
       [](CallCtx& c) -> Reply {
         ZOV_TRY(vault, c.state<windows::Vault>("vault"));
         ZOV_TRY(id, c.args().string("id"));
         ZOV_TRY(value, c.args().string("value"));
         windows::zov_vault_put_if_absent(vault, c.window().label(), id, value, c.answer_later());
         return answered_later();
       }},
      {"zov_vault_delete", Runs::Now,
       [](CallCtx& c) -> Reply {
         ZOV_TRY(vault, c.state<windows::Vault>("vault"));
         ZOV_TRY(id, c.args().string("id"));
         windows::zov_vault_delete(vault, c.window().label(), id, c.answer_later());
         return answered_later();
       }},
      {"zov_wallet_ask", Runs::Now,
       [](CallCtx& c) -> Reply {
         ZOV_TRY(asks, c.state<windows::Asks>("asks"));
         ZOV_TRY(shell, c.state<windows::Shell>("shell"));
         ZOV_TRY(ask, c.args().required("ask", windows::read_ask));
         return reply(
             windows::zov_wallet_ask(c.app(), *asks, shell->desk_origin(), c.window().label(), std::move(ask)));
       }},
      {"zov_wallet_answer", Runs::Now,
       [](CallCtx& c) -> Reply {
         ZOV_TRY(asks, c.state<windows::Asks>("asks"));
         ZOV_TRY(id, c.args().string("id"));
         return reply(windows::zov_wallet_answer(c.app(), *asks, c.window().label(), id));
       }},
      {"zov_wallet_cancel", Runs::Now,
       [](CallCtx& c) -> Reply {
         ZOV_TRY(asks, c.state<windows::Asks>("asks"));
         ZOV_TRY(id, c.args().string("id"));
         return reply(windows::zov_wallet_cancel(*asks, c.window().label(), id));
       }},
      {"zov_net_ws_open", Runs::Now,
       [](CallCtx& c) -> Reply {
         ZOV_TRY(router, c.state<net::NetRouter>("router"));
         ZOV_TRY(hub, c.state<net::WsHub>("hub"));
         ZOV_TRY(url, c.args().string("url"));
         return reply(net::zov_net_ws_open(c.app(), *router, *hub, c.window().label(), url));
       }},
      {"zov_net_ws_send", Runs::Now,
       [](CallCtx& c) -> Reply {
         ZOV_TRY(router, c.state<net::NetRouter>("router"));
         ZOV_TRY(hub, c.state<net::WsHub>("hub"));
         ZOV_TRY(id, c.args().u64("id"));
         ZOV_TRY(data, c.args().string("data"));
         return reply(net::zov_net_ws_send(*router, *hub, c.window().label(), id, std::move(data)));
       }},
      {"zov_net_ws_close", Runs::Now,
       [](CallCtx& c) -> Reply {
         ZOV_TRY(router, c.state<net::NetRouter>("router"));
         ZOV_TRY(hub, c.state<net::WsHub>("hub"));
         ZOV_TRY(id, c.args().u64("id"));
         return reply(net::zov_net_ws_close(*router, *hub, c.window().label(), id));
       }},
  };
  return table;
}

bool dispatch_with(const std::vector<CommandRow>& table, runtime::Call call) {
  for (const auto& row : table) {
    if (row.name != call.name) continue;
    if (row.runs == Runs::Now) {
      run_row(row, std::move(call));
    } else {
      // Nothing is read before the task runs: even an argument error answers from the task.
      runtime::spawn([row, call = std::move(call)]() mutable { run_row(row, std::move(call)); });
    }
    return true;
  }
  return false;
}

bool dispatch_command(runtime::Call call) { return dispatch_with(command_table(), std::move(call)); }

}  // namespace zov::core
