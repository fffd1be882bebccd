// Parses the input alone and against a fixed base; every URL that parses must serialize to an
// href that parses back to itself. Form-urlencoded pairs must survive serialize and parse.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/form_urlencoded.h"
#include "base/url.h"

namespace {

using zov::base::Url;

void require(bool ok, const char* what, std::string_view a, std::string_view b) {
  if (ok) return;
  std::fprintf(stderr, "%s\n  first:  %.*s\n  second: %.*s\n", what, static_cast<int>(a.size()), a.data(),
               static_cast<int>(b.size()), b.data());
  std::abort();
}

void check_stable(const zov::base::Result<Url>& url) {
  if (!url) return;
  const std::string& href = url->href();
  auto again = Url::parse(href);
  require(again.ok(), "href does not parse", href, again ? std::string_view() : again.error());
  require(again->href() == href, "href is not stable", href, again->href());
  require(url->protocol().size() + url->pathname().size() <= href.size(), "components outgrow href", href, "");
  (void)url->origin_ascii();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  static const Url base = Url::parse("https://desk.example.com/desk/page?desktop=1#top").value();

  check_stable(Url::parse(input));
  auto relative = Url::parse(input, &base);
  check_stable(relative);
  if (relative) {
    Url with_fragment = relative.value();
    with_fragment.set_fragment(input);
    check_stable(with_fragment);
  }

  auto pairs = zov::base::form_urlencoded_parse(input);
  auto text = zov::base::form_urlencoded_serialize(pairs);
  require(zov::base::form_urlencoded_parse(text) == pairs, "form pairs do not round-trip", input, text);
  return 0;
}
