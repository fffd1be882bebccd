#pragma once
// The tray while the application is away.
namespace zov::runtime {
class App;
}

namespace zov::windows {

// While away, the tray's tooltip follows the words now in force; otherwise nothing. Main thread.
void refresh_tray(runtime::App& app);

}  // namespace zov::windows
