/*
 * Checks the shell's embedded pages, from their compressed bytes to the reply that a page load
 * gets. The embedded files are compared byte for byte with the sources on disk, and the policy
 * sent with the page must carry the hash computed from the script's source, so an embedding that
 * lags behind the sources fails. Small hand-made asset sets cover bytes that do not decompress and
 * the order of script hashes.
 */
#include "core/local_assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace zov::core {
namespace {

// A file that cannot be opened gives an empty string, so a wrong path shows up as a mismatch in
// the comparison, not as a read error. Binary mode keeps the line endings as they are on disk.
std::string source_file(const std::string& name) {
  std::ifstream in(std::string(ZOV_SOURCE_DIR) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const char* const kOrigin = "https://desk.example.com";

TEST(ScriptHash, IsBase64OfSha256InQuotes) {
  // Known digests: SHA-256 of "" and of "abc".
  EXPECT_EQ(script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(script_hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(LocalAssets, EmbeddedFilesDecompressToTheSources) {
  LocalAssets assets = LocalAssets::embedded();
  for (const char* name : {"index.html", "shell.js", "shell.css"}) {
    auto bytes = assets.get(std::string("/") + name);
    ASSERT_TRUE(bytes) << name;
    EXPECT_EQ(*bytes, source_file(std::string("shell/") + name)) << name;
  }
  auto all = assets.all();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].first, "/index.html");
}

TEST(LocalAssets, IndexCarriesThePolicyWithTheHashOfShellJs) {
  LocalAssets assets = LocalAssets::embedded();
  const std::string hash = script_hash_source(source_file("shell/shell.js"));
  EXPECT_EQ(assets.script_hashes("/index.html"), std::vector<std::string>{hash});
  auto index = assets.serve("/index.html", kOrigin);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->mime, "text/html");
  ASSERT_TRUE(index->csp);
  EXPECT_EQ(*index->csp, "default-src 'self'; script-src 'self' " + hash +
                             "; style-src 'self'; img-src 'self' data:; font-src 'self'; connect-src "
                             "https://desk.example.com; object-src 'none'; base-uri 'none'; form-action 'none'; "
                             "frame-ancestors 'none'");
}

TEST(LocalAssets, ScriptAndStyleGoWithoutPolicy) {
  LocalAssets assets = LocalAssets::embedded();
  auto js = assets.serve("/shell.js", kOrigin);
  ASSERT_TRUE(js);
  EXPECT_EQ(js->mime, "text/javascript");
  EXPECT_FALSE(js->csp);
  auto css = assets.serve("/shell.css", kOrigin);
  ASSERT_TRUE(css);
  EXPECT_EQ(css->mime, "text/css");
  EXPECT_FALSE(css->csp);
}

TEST(LocalAssets, UnknownPathsAreNotServed) {
  LocalAssets assets = LocalAssets::embedded();
  // The lookup takes the exact path: no default page for "/", no case folding, no leading slash
  // added and no ".." resolved.
  for (const char* path :
       {"/", "", "/index.htm", "/INDEX.HTML", "index.html", "/shell/index.html", "/../shell.js", "/favicon.ico"}) {
    EXPECT_FALSE(assets.serve(path, kOrigin)) << path;
  }
}

TEST(LocalAssets, BytesThatDoNotDecompressAreNotServed) {
  // Zero bytes are not a Brotli stream either, so "/empty.css" must not pass for an empty style
  // sheet.
  LocalAssets assets({{"/page.html", "definitely not brotli"}, {"/empty.css", ""}}, {});
  EXPECT_FALSE(assets.get("/page.html"));
  EXPECT_FALSE(assets.serve("/page.html", kOrigin));
  EXPECT_TRUE(assets.all().empty());
}

TEST(LocalAssets, HashesOfAPageFollowTheGlobalOnes) {
  // "/b.html" has no entry in the third argument, so it gets the global hash alone.
  LocalAssets assets({}, {"'sha256-g'"}, {{"/a.html", {"'sha256-a'"}}});
  EXPECT_EQ(assets.script_hashes("/a.html"), (std::vector<std::string>{"'sha256-g'", "'sha256-a'"}));
  EXPECT_EQ(assets.script_hashes("/b.html"), std::vector<std::string>{"'sha256-g'"});
}

}  // namespace
}  // namespace zov::core
