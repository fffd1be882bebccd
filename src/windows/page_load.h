#pragma once
// What the shell does when a page starts loading in a window (attached to every window). Main thread.
#include <string>

#include "runtime/types.h"

namespace zov::runtime {
class Window;
}

namespace zov::windows {

void on_page_load(runtime::Window& window, runtime::PageLoad event, const std::string& url);

}  // namespace zov::windows
