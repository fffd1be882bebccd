/*
 * Builds the script text that starts the bridge in a page. bridge_config_for gathers the facts
 * about one window, and bridge_call writes them as JSON into a call of the bridge source, whose
 * application token bridge_source_for fills in.
 */
#include "windows/bridge_config.h"

#include "base/json.h"
#include "base/text.h"
#include "windows/bridge_source.h"
#include "windows/shell.h"

namespace zov::windows {

BridgeConfig bridge_config_for(const Shell& shell, const WindowKind& kind, std::string_view version) {
  BridgeConfig config;
  config.origin = shell.desk_origin();
  config.role = is_block(kind) ? "block" : "desk";
  config.first = is_main(kind);
  if (auto* block = std::get_if<BlockKind>(&kind)) config.block = block->id;
  // A block window gets false even while the vault is on.
  config.vault = is_desk_window(kind) && shell.vault_on();
  config.version = version;
  return config;
}

std::string bridge_config_json(const BridgeConfig& config) {
  base::Json json = base::Json::object();
  json["v"] = 1;
  json["origin"] = config.origin;
  json["role"] = config.role;
  json["first"] = config.first;
  json["block"] = config.block ? base::Json(*config.block) : base::Json(nullptr);
  json["vault"] = config.vault;
  json["version"] = config.version;
  json["platform"] = std::string(kPlatform);
  // Script-safe, since the text lands inside a script.
  return base::json_for_script(json);
}

std::string bridge_source_for(std::string_view app_id) {
  std::string source(bridge_source);
  // The search resumes after the inserted text, so an identifier that contains the token itself
  // can't make the loop endless.
  for (auto at = source.find(kAppIdToken); at != std::string::npos; at = source.find(kAppIdToken, at + app_id.size()))
    source.replace(at, kAppIdToken.size(), app_id);
  return source;
}

std::string bridge_call(std::string_view source, const BridgeConfig& config) {
  // The source must end as an expression: "f;" followed by "(" would end the statement instead of
  // calling f.
  source = base::trim_white_space_end(source);
  while (!source.empty() && source.back() == ';') source.remove_suffix(1);
  std::string script(source);
  script.append("(").append(bridge_config_json(config)).append(", window);");
  return script;
}

}  // namespace zov::windows
