#include "windows/tray.h"

namespace zov::windows {

// No tray is built yet, so there is nothing to refresh.
void refresh_tray(runtime::App&) {}

}  // namespace zov::windows
