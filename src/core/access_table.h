#pragma once
// Which page in which window may call which command: the first gate of every call, consulted by the
// runtime before the dispatcher runs. Built once at start-up, then only read (safe from any thread).
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/url_pattern.h"

namespace zov::core {

struct AccessEntry {
  std::shared_ptr<const base::UrlPattern> remote;  // the page addresses the entry admits
  std::vector<std::string> windows;                // window-label globs, in the order given
  std::vector<std::string> webviews;               // webview-label globs (none are given)
};

// Command name to its entries, ordered by name.
using AccessTable = std::map<std::string, std::vector<AccessEntry>, std::less<>>;

// The page-address pattern of the desk origin: the origin followed by "/*".
base::Result<base::UrlPattern> remote_url_pattern(std::string_view desk_origin);

// A shell-style glob against the whole label, case-sensitive; "*" stands for any run of characters.
bool label_matches(std::string_view glob, std::string_view label);

// Whether a document address is on the runtime's local origin (the start page), in either of its forms.
bool is_local_document(std::string_view document_url);

// The entries that let the call through, or the refusal text (naming the command, the window and why).
base::Result<std::vector<const AccessEntry*>> check_access(const AccessTable& table, std::string_view command,
                                                           std::string_view label, std::string_view document_url);

}  // namespace zov::core
