// network.json as the setup step reads it: a record that is read is clean, and clean settings written
// (password sealed) and read back, or shown to a page and read back, are the same settings.
#include <memory>

#include "base/json.h"
#include "fuzz_support.h"
#include "net/net_config.h"
#include "runtime/data_protection.h"
#include "runtime/headless/headless.h"

namespace {

using namespace zov;

runtime::DataProtection& protection() {
  static runtime::KeyedDataProtection p(std::make_shared<runtime::headless::MemoryCredentialStore>(),
                                        "fuzz.zov.protect", "network");
  return p;
}

std::string show(const net::NetConfig& c) { return base::to_compact_json(net::net_config_json(c)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  auto read = net::parse_net_config_file(text, &protection());
  if (!read) return 0;
  fuzz::require(net::sanitize_net_config(*read) == *read, "a read record is not clean", show(*read));

  auto file = net::net_config_file_text(*read, &protection());
  fuzz::require(file.ok(), "clean settings cannot be written", show(*read), file ? "" : file.error());
  auto back = net::parse_net_config_file(*file, &protection());
  fuzz::require(back.ok(), "written settings do not read back", *file, back ? "" : back.error());
  fuzz::require(*back == *read, "written settings read back otherwise", show(*read), show(*back));
  auto stored = base::parse_json(*file);
  fuzz::require(stored.ok() && stored->contains("password") && (*stored)["password"].is_string(),
                "the file has no password member", *file);
  const std::string& sealed = (*stored)["password"].get_ref<const std::string&>();
  fuzz::require(read->password.empty() ? sealed.empty() : sealed.starts_with(net::kProtectedPasswordPrefix),
                "the password is not sealed in the file", *file);

  const std::string page = base::to_compact_json(net::net_config_json(*read));
  auto parsed = base::parse_json(page);
  fuzz::require(parsed.ok(), "the page's form does not parse", page);
  auto shown = net::read_net_config(*parsed);
  fuzz::require(shown.ok() && *shown == *read, "the page's form reads back otherwise", page);
  return 0;
}
