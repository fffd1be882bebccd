#pragma once
// Failures no page sees: one line on standard error, "ZOV: " + what did not happen + " (" + error + ")" + tail.
#include <string_view>

namespace zov::windows {

void report_failure(std::string_view what, std::string_view error, std::string_view tail = {});

}  // namespace zov::windows
