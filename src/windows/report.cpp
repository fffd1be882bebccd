#include "windows/report.h"

#include <cstdio>
#include <string>

namespace zov::windows {

void report_failure(std::string_view what, std::string_view error, std::string_view tail) {
  std::string line = "ZOV: ";
  line.append(what).append(" (").append(error).append(")").append(tail).push_back('\n');
  // One write, so lines from different threads do not interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace zov::windows
