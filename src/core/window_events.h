#pragma once
// The window-event listener and the run-event callback start-up installs; both run on the main thread.
#include "runtime/app.h"

namespace zov::core {

void on_window_event(runtime::Window& window, runtime::WindowEvent& event);
void on_run_event(runtime::App& app, runtime::RunEvent event);

}  // namespace zov::core
