/*
 * Keeps page files as Brotli streams keyed by path and decodes one each time it is asked for. A
 * request goes through serve, which settles the mime type, gets the bytes and, for an HTML path,
 * adds a policy built from the script hashes. The built-in set hashes the decompressed script,
 * since a browser checks a hash against the script text it is about to run.
 */
#include "core/local_assets.h"

#include <brotli/decode.h>
#include <openssl/evp.h>

#include <memory>

#include "base/encoding.h"
#include "core/csp.h"
#include "core/embedded_assets.h"

namespace zov::core {

namespace {

// Far above any page file; a corrupt stream must not make us grow without end.
constexpr std::size_t kMaxDecompressed = 4 * 1024 * 1024;

// Decodes in pieces of at most 16384 bytes; the decoder moves next_in and avail_in itself, so each
// turn resumes where the last stopped. A 40000-byte file comes out as 16384, 16384 and 7232 bytes.
std::optional<std::string> brotli_decompress(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::size_t avail_in = compressed.size();
  std::uint8_t buffer[16384];
  for (;;) {
    std::uint8_t* next_out = buffer;
    std::size_t avail_out = sizeof buffer;
    auto result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Appended before the result is looked at, because the successful last call delivers bytes
    // too.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
    if (out.size() > kMaxDecompressed) return std::nullopt;
    // Bytes left over after the stream's end refuse the whole input.
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return avail_in == 0 ? std::optional(out) : std::nullopt;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or input that ends inside the stream
  }
}

bool is_html(std::string_view path) { return path.ends_with(".html"); }

}  // namespace

LocalAssets::LocalAssets(std::vector<EmbeddedFile> files, std::vector<std::string> global_script_hashes,
                         std::map<std::string, std::vector<std::string>> page_script_hashes)
    : global_script_hashes_(std::move(global_script_hashes)) {
  for (auto& f : files) files_.emplace(std::move(f.path), std::move(f.brotli));
  // The member's std::less<> makes it a different map type from the parameter, so entries are
  // carried over one by one; it lets a string_view be looked up without building a string.
  for (auto& [path, hashes] : page_script_hashes) page_script_hashes_.emplace(path, std::move(hashes));
}

LocalAssets LocalAssets::embedded() {
  std::vector<EmbeddedFile> files{
      {"/index.html", std::string(assets::index_html)},
      {"/shell.js", std::string(assets::shell_js)},
      {"/shell.css", std::string(assets::shell_css)},
  };
  std::vector<std::string> hashes;
  if (auto script = brotli_decompress(assets::shell_js)) hashes.push_back(script_hash_source(*script));
  // The start page has no inline script, so it needs no hash of its own.
  return LocalAssets(std::move(files), std::move(hashes), {{"/index.html", {}}});
}

std::optional<std::string> LocalAssets::get(std::string_view path) const {
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return brotli_decompress(it->second);
}

std::vector<std::pair<std::string, std::string>> LocalAssets::all() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [path, compressed] : files_) {
    // A file that does not decompress is left out, so the list can be shorter than the map.
    if (auto bytes = brotli_decompress(compressed)) out.emplace_back(path, std::move(*bytes));
  }
  return out;
}

std::vector<std::string> LocalAssets::script_hashes(std::string_view html_path) const {
  std::vector<std::string> out = global_script_hashes_;
  // A path without an entry still gets the global hashes.
  if (auto it = page_script_hashes_.find(html_path); it != page_script_hashes_.end()) {
    out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

std::optional<runtime::LocalFile> LocalAssets::serve(std::string_view path, std::string_view desk_origin) const {
  // An extension we do not serve is refused before any decompression.
  std::string mime = mime_type_of(path);
  if (mime.empty()) return std::nullopt;
  auto bytes = get(path);
  if (!bytes) return std::nullopt;
  runtime::LocalFile file{std::move(*bytes), std::move(mime), std::nullopt};
  if (is_html(path)) file.csp = content_security_policy(desk_origin, PolicyKind::Production, script_hashes(path));
  return file;
}

std::string script_hash_source(std::string_view script) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(script.data(), script.size(), digest, &length, EVP_sha256(), nullptr);
  return "'sha256-" + base::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), length)) + "'";
}

std::string mime_type_of(std::string_view path) {
  // The match is case-sensitive: "/A.HTML" gets an empty type, which serve turns into no file.
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  return {};
}

}  // namespace zov::core
