#pragma once
// The content-security policies of the documents served from the local origin (the start page).
#include <string>
#include <string_view>
#include <vector>

namespace zov::core {

enum class PolicyKind { Production, Development };

// The policy text for the desk origin ("https://host"): its directives joined by "; ".
// extra_script_sources follow 'self' in script-src (the script hashes of a page).
std::string content_security_policy(std::string_view desk_origin, PolicyKind kind,
                                    const std::vector<std::string>& extra_script_sources = {});

}  // namespace zov::core
