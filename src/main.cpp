/*
 * Gathers the build settings, arguments and working directory, and passes them with a GTK backend
 * to run, whose result is the exit code.
 */
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/startup.h"
#include "runtime/gtk/gtk_backend.h"
#include "zov/build_settings.h"

namespace {

int main_entry(int argc, char** argv) {
  zov::core::Settings settings{zov::build::start_address, zov::build::app_id, zov::build::version,
                               zov::build::main_api_host, zov::build::test_api_host};
  std::vector<std::string> args(argv, argv + argc);
  char cwd[PATH_MAX];
  // getcwd returns null on failure, for instance when the directory was removed; the path is then
  // empty.
  std::string dir = getcwd(cwd, sizeof cwd) ? cwd : "";
  return zov::core::run(settings, std::move(args), std::move(dir), zov::runtime::gtk::make_backend());
}

}  // namespace

int main(int argc, char** argv) { return main_entry(argc, argv); }
