/*
 * Builds the policy text by joining fixed directives with two variable lists, the script sources
 * and the connection targets.
 */
#include "core/csp.h"

namespace zov::core {

namespace {

// Development builds also reach a local desk server; 3601 is reached over 127.0.0.1 as well.
constexpr std::string_view kDevelopmentConnect = " http://localhost:3600 http://localhost:3601 http://127.0.0.1:3601";

}  // namespace

std::string content_security_policy(std::string_view desk_origin, PolicyKind kind,
                                    const std::vector<std::string>& extra_script_sources) {
  std::string script_src = "'self'";
  // Sources are added as given, so a hash must arrive with its single quotes.
  for (const auto& source : extra_script_sources) script_src += " " + source;
  // 'self' is left out here, so in production the desk origin is the only connection target.
  std::string connect_src(desk_origin);
  if (kind == PolicyKind::Development) connect_src += kDevelopmentConnect;
  return "default-src 'self'; script-src " + script_src +
         "; style-src 'self'; img-src 'self' data:; font-src 'self'; connect-src " + connect_src +
         "; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

}  // namespace zov::core
