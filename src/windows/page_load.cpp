#include "windows/page_load.h"

#include "runtime/app.h"

namespace zov::windows {

void on_page_load(runtime::Window& window, runtime::PageLoad event, const std::string& url) {
  (void)window;
  (void)url;
  // Only a new document matters; the finished event is ignored.
  if (event != runtime::PageLoad::Started) return;
}

}  // namespace zov::windows
