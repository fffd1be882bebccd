#pragma once
// The build-time settings as one value: main.cpp fills it from the generated header, and everything
// below main.cpp receives it, so tests run the program with settings of their own.
#include <string>

namespace zov::core {

struct Settings {
  std::string start_address;  // the desk start address: https, the desk host, path /desk, query desktop=1
  std::string app_id;         // reverse-domain application identifier
  std::string version = "0.2.0";
  std::string main_api_host;  // the exchange's main-network API host
  std::string test_api_host;  // the exchange's test-network API host
};

}  // namespace zov::core
