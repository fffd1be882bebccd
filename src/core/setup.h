#pragma once
// The setup step: runs once on the main thread before any window exists. Puts the network state and the
// window registry in place, connects zov:// links, opens "main" on the local start page, reopens the
// windows kept in layout.json and brings "main" forward. An error ends the application.
#include <string>

#include "base/result.h"
#include "base/url.h"

namespace zov::runtime {
class App;
}

namespace zov::core {

inline constexpr const char* kDeepLinkEvent = "deep-link://new-url";

// api_host: the exchange's main-network API host for the network router.
base::Result<void> setup_app(runtime::App& app, const base::Url& start_address, const std::string& desk_origin,
                             const std::string& api_host = {});

}  // namespace zov::core
