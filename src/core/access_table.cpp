/*
 * Admits or refuses a command call from the command's name, the window's label and the page's
 * address. check_access finds the command's entries in the table, then keeps those whose page
 * pattern fits the address and whose window globs fit the label. No state is kept between calls,
 * so the answer rests on the arguments alone.
 */
#include "core/access_table.h"

#include "base/url.h"
#include "runtime/types.h"

namespace zov::core {

namespace {

constexpr std::string_view kUnknownCommand = "it is not a command of this application";
constexpr std::string_view kLocalPage = "a local page reaches no command";
constexpr std::string_view kOtherPage = "the page is not on the desk origin";
constexpr std::string_view kOtherWindow = "the command is not open to this window";

base::Error refusal(std::string_view command, std::string_view label, std::string_view reason) {
  return base::fail("command " + std::string(command) + " is not allowed in window " + std::string(label) + ": " +
                    std::string(reason));
}

bool any_label_matches(const std::vector<std::string>& globs, std::string_view label) {
  for (const auto& g : globs) {
    if (label_matches(g, label)) return true;
  }
  return false;
}

}  // namespace

base::Result<base::UrlPattern> remote_url_pattern(std::string_view desk_origin) {
  return base::UrlPattern::parse(std::string(desk_origin) + "/*");
}

bool label_matches(std::string_view glob, std::string_view label) {
  // Greedy matching with one back-track point: the last "*" seen takes one more character on a mismatch.
  std::size_t g = 0, l = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  // For "a*b" against "abcb", the star first takes nothing and "b" matches the first "b". The glob
  // is then used up with "cb" left, so the star takes "b", then "c", and the last "b" matches.
  while (l < label.size()) {
    if (g < glob.size() && glob[g] == '*') {
      star = g++;
      resume = l;
    } else if (g < glob.size() && glob[g] == label[l]) {
      ++g;
      ++l;
    } else if (star != std::string_view::npos) {
      g = star + 1;
      l = ++resume;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  return g == glob.size();
}

bool is_local_document(std::string_view document_url) {
  auto url = base::Url::parse(document_url);
  return url && runtime::is_local_url(*url);
}

base::Result<std::vector<const AccessEntry*>> check_access(const AccessTable& table, std::string_view command,
                                                           std::string_view label, std::string_view document_url) {
  const bool local = is_local_document(document_url);
  // Nothing is denied, so the deny step has nothing to do.
  auto it = table.find(command);
  // The name is checked before the page, so an unknown command called from a local page is refused
  // as unknown.
  if (it == table.end()) return refusal(command, label, kUnknownCommand);
  if (local) return refusal(command, label, kLocalPage);
  auto url = base::Url::parse(document_url);
  std::vector<const AccessEntry*> passed;
  bool page_matched = false;
  for (const auto& entry : it->second) {
    // An address that does not parse fits no entry and ends as kOtherPage; an entry without a
    // pattern admits no page.
    if (!url || !entry.remote || !entry.remote->matches(*url)) continue;
    page_matched = true;
    // The pointers go into the table's own vectors, so they hold only while the table lives
    // unchanged.
    if (any_label_matches(entry.windows, label)) passed.push_back(&entry);
  }
  if (passed.empty()) return refusal(command, label, page_matched ? kOtherWindow : kOtherPage);
  return passed;
}

}  // namespace zov::core
