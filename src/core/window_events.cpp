#include "core/window_events.h"

namespace zov::core {

void on_window_event(runtime::Window&, runtime::WindowEvent&) {}

void on_run_event(runtime::App&, runtime::RunEvent) {}

}  // namespace zov::core
