#pragma once
// The files the local origin serves (the start page), kept Brotli-compressed and decompressed on
// every request, with the script hashes their HTML documents' policy must carry. Read-only after
// construction, so safe from any thread.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/types.h"

namespace zov::core {

struct EmbeddedFile {
  std::string path;    // "/index.html"
  std::string brotli;  // the compressed bytes
};

class LocalAssets {
 public:
  // global_script_hashes apply to every HTML page, page_script_hashes to one page each.
  LocalAssets(std::vector<EmbeddedFile> files, std::vector<std::string> global_script_hashes,
              std::map<std::string, std::vector<std::string>> page_script_hashes = {});

  // The start page built into the program; the hash of shell.js is taken from its bytes.
  static LocalAssets embedded();

  // The decompressed bytes of a path; none when the path is unknown or its bytes do not decompress.
  std::optional<std::string> get(std::string_view path) const;
  // Every path with its decompressed bytes, in path order.
  std::vector<std::pair<std::string, std::string>> all() const;
  // For an HTML path: the global hashes, then the page's own.
  std::vector<std::string> script_hashes(std::string_view html_path) const;

  // The file as the local origin sends it; an HTML document carries the policy for the desk origin.
  std::optional<runtime::LocalFile> serve(std::string_view path, std::string_view desk_origin) const;

 private:
  std::map<std::string, std::string, std::less<>> files_;
  std::vector<std::string> global_script_hashes_;
  std::map<std::string, std::vector<std::string>, std::less<>> page_script_hashes_;
};

// The script-src source of a script: "'sha256-" and the Base64 SHA-256 of its bytes, then "'".
std::string script_hash_source(std::string_view script);

// A mime type by the path's extension; empty for one we do not serve.
std::string mime_type_of(std::string_view path);

}  // namespace zov::core
