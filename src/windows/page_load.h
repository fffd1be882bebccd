#pragma once
// What the shell does when a new document (or a reload) replaces the page of a window, attached to every
// window. A load that never replaced the page does not reach it. Main thread.
#include <string>

#include "runtime/types.h"

namespace zov::runtime {
class Window;
}

namespace zov::windows {

void on_page_load(runtime::Window& window, runtime::PageLoad event, const std::string& url);

}  // namespace zov::windows
