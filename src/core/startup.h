#pragma once
// Start-up: checks the built-in start address, builds the application on the runtime, puts the shared
// state in place, installs the dispatcher, the setup step and the window-event listener, builds the
// application context on a thread of its own, then runs the event loop. Runs on the process's main
// thread; the second-launch callback runs there too, between other events.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/url.h"
#include "core/settings.h"
#include "runtime/app.h"
#include "runtime/backend.h"

namespace zov::core {

struct StartAddress {
  base::Url url;
  std::string origin;  // ASCII serialization of the address's origin: "https://host", no slash
};

// The four checks of the start address, in order; the error text follows "the release address is valid: ".
base::Result<StartAddress> check_release_address(std::string_view text);

// The first instance's handler of a second launch (args: its command line, program path first).
void on_second_instance(runtime::App& app, std::vector<std::string> args, std::string cwd);

// Brings the application back to the screen after a second launch.
void come_back_to_screen(runtime::App& app);

// Every step of start-up but the last: the application, ready to run.
std::unique_ptr<runtime::App> start_app(const Settings& settings, std::vector<std::string> argv, std::string cwd,
                                        std::unique_ptr<runtime::Backend> backend);

// The last step: runs the application until it ends, then ends what still works for it (requests under
// way are cancelled and their answers dropped) before the application goes. The exit code.
int run_to_end(std::unique_ptr<runtime::App> app);

// Runs the application; returns its exit code. A failed start ends the process (runtime::fatal, or
// exit code 101 when the application context cannot be built).
int run(const Settings& settings, std::vector<std::string> argv, std::string cwd,
        std::unique_ptr<runtime::Backend> backend);

}  // namespace zov::core
