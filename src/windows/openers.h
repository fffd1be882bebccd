#pragma once
// Opening secondary desk windows and block windows. Any thread; they wait for the main thread's build,
// so never call them holding a lock the main thread may need.
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/url.h"
#include "runtime/app.h"

namespace zov::windows {

inline constexpr std::string_view kNoMoreDesks = "no more desk windows";

// A desk window under the preferred label when it is a free desk label, else the lowest free desk
// number. Off-origin or no address opens the start address. Through the local start page unless
// `external` or the address is the pop-out page. Null when no desk label is free or the build failed
// (which is reported on standard error). Saves the layout once built.
std::shared_ptr<runtime::Window> open_desk_window(runtime::App& app, const std::optional<std::string>& label,
                                                  const std::optional<base::Url>& address,
                                                  const runtime::NewWindowFeatures& geometry, bool external);
// The same, with what went wrong: "no more desk windows", or the build's failure in a text of its own.
base::Result<std::shared_ptr<runtime::Window>> try_open_desk_window(runtime::App& app,
                                                                    const std::optional<std::string>& label,
                                                                    const std::optional<base::Url>& address,
                                                                    const runtime::NewWindowFeatures& geometry,
                                                                    bool external);

// A block window on the address, direct. The block label is released after the build, whatever its
// outcome. Saves the layout once built; the build error goes back to the caller.
base::Result<std::shared_ptr<runtime::Window>> open_block_window(runtime::App& app, const std::string& block_id,
                                                                 const base::Url& address,
                                                                 const runtime::NewWindowFeatures& geometry,
                                                                 bool focus);

}  // namespace zov::windows
