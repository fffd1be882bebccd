#pragma once
// The command dispatcher: the one invoke handler. It picks a command by its exact name, reads the
// command's parameters in order (the calling window, the shared state, then the JSON arguments; the
// first that cannot be read refuses the call and no body runs), runs the body at once on the main
// thread or as a task on the shared async runtime, and answers the page exactly once.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.h"
#include "runtime/app.h"
#include "runtime/args.h"
#include "runtime/call.h"

namespace zov::core {

using Reply = base::Result<runtime::Json>;

// One call as a body sees it. Reads never fail for the window and the application.
class CallCtx {
 public:
  explicit CallCtx(runtime::Call call);

  const std::string& command() const { return call_.name; }
  runtime::App& app() const { return *call_.app; }
  runtime::Window& window() const { return *call_.window; }
  const runtime::Args& args() const { return args_; }

  // For a body that finishes elsewhere (a completion callback, so no worker thread waits on the
  // network): the page is answered through the returned function, and the row's own return is ignored.
  std::function<void(Reply)> answer_later();
  bool deferred() const { return deferred_; }

  // The managed value of a type, or the refusal naming the parameter and the command.
  template <class T>
  base::Result<std::shared_ptr<T>> state(std::string_view param) const {
    if (auto value = call_.app->template try_state<T>()) return value;
    return missing_state(param);
  }

 private:
  base::Error missing_state(std::string_view param) const;

  runtime::Call call_;
  runtime::Args args_;
  bool deferred_ = false;
};

// What a row returns once it has handed its answer to answer_later().
inline Reply answered_later() { return runtime::Json(nullptr); }

enum class Runs { Now, Task };

struct CommandRow {
  std::string_view name;
  Runs runs;
  std::function<Reply(CallCtx&)> body;  // reads the parameters, then runs the command's body
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// A body's result as the page's answer: no value answers null, an absent optional value null.
template <class T>
Reply reply(base::Result<T> result) {
  if (!result) return std::move(result).take_error();
  if constexpr (std::is_void_v<T>) {
    return runtime::Json(nullptr);
  } else if constexpr (is_optional<T>::value) {
    auto value = std::move(result).value();
    if (!value) return runtime::Json(nullptr);
    return runtime::Json(std::move(*value));
  } else {
    return runtime::Json(std::move(result).value());
  }
}

// The shell's command table.
const std::vector<CommandRow>& command_table();

// Dispatches one call through a table: false (the call dropped, nothing answered) when no row has
// exactly this name. Tasks are started and forgotten; they answer the page themselves.
bool dispatch_with(const std::vector<CommandRow>& table, runtime::Call call);

// The invoke handler start-up installs.
bool dispatch_command(runtime::Call call);

}  // namespace zov::core
