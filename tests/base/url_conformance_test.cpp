// The web-platform-tests URL data, read in place from the shared test data folder.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "base/url.h"

namespace {

using nlohmann::json;
using zov::base::Url;

std::filesystem::path data_dir() { return std::filesystem::path(ZOV_TESTDATA_DIR) / "url"; }

// A clone without the shared folder beside it skips these; under CI the data must be there.
bool data_required() {
  const char* ci = std::getenv("CI");
  return ci && *ci && std::string_view(ci) != "false" && std::string_view(ci) != "0";
}

// The data holds strings with lone surrogates (\ud800); a URL sees those as U+FFFD, as the
// USVString conversion of the URL API makes them.
std::string replace_lone_surrogates(const std::string& text) {
  auto unit = [&](std::size_t at) -> long {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    return std::stol(text.substr(at + 2, 4), nullptr, 16);
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    long u = unit(i);
    if (u < 0) {  // another escape: copy it whole
      out.append(text, i, 2);
      ++i;
      continue;
    }
    long next = unit(i + 6);
    if (u >= 0xD800 && u <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      out.append(text, i, 12);
      i += 11;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out.append(text, i, 6);
      i += 5;
    }
  }
  return out;
}

bool load(const char* name, json& out) {
  std::ifstream in(data_dir() / name, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  out = json::parse(replace_lone_surrogates(ss.str()));
  return true;
}

std::string describe(const json& c) { return c.dump(-1, ' ', false, json::error_handler_t::replace); }

TEST(UrlConformance, UrlTestData) {
  json cases;
  if (!load("urltestdata.json", cases)) {
    if (data_required()) FAIL() << "no URL test data in " << data_dir();
    GTEST_SKIP() << "no URL test data in " << data_dir();
  }
  for (const json& c : cases) {
    if (!c.is_object()) continue;
    const std::string input = c.at("input").get<std::string>();
    std::optional<Url> base;
    if (c.at("base").is_string()) {
      auto b = Url::parse(c.at("base").get<std::string>());
      if (!b) {
        // A base that does not parse makes the case a failure.
        EXPECT_TRUE(c.value("failure", false)) << describe(c);
        continue;
      }
      base = std::move(b).value();
    }
    auto url = Url::parse(input, base ? &*base : nullptr);
    if (c.value("failure", false)) {
      EXPECT_FALSE(url.ok()) << describe(c) << " gave " << (url ? url->href() : std::string());
      continue;
    }
    if (!url) {
      ADD_FAILURE() << describe(c) << ": " << url.error();
      continue;
    }
    EXPECT_EQ(url->href(), c.at("href").get<std::string>()) << describe(c);
    if (c.contains("origin")) {
      EXPECT_EQ(url->origin_ascii(), c.at("origin").get<std::string>()) << describe(c);
    }
    EXPECT_EQ(url->protocol(), c.at("protocol").get<std::string>()) << describe(c);
    EXPECT_EQ(url->username(), c.at("username").get<std::string>()) << describe(c);
    EXPECT_EQ(url->password(), c.at("password").get<std::string>()) << describe(c);
    EXPECT_EQ(url->host(), c.at("host").get<std::string>()) << describe(c);
    EXPECT_EQ(url->hostname(), c.at("hostname").get<std::string>()) << describe(c);
    EXPECT_EQ(url->port(), c.at("port").get<std::string>()) << describe(c);
    EXPECT_EQ(url->pathname(), c.at("pathname").get<std::string>()) << describe(c);
    EXPECT_EQ(url->search(), c.at("search").get<std::string>()) << describe(c);
    EXPECT_EQ(url->hash(), c.at("hash").get<std::string>()) << describe(c);
    // A serialized URL parses back to itself.
    auto again = Url::parse(url->href());
    EXPECT_TRUE(again && again->href() == url->href()) << describe(c);
  }
}

// True when the text holds a code point that this ICU's Unicode version has not assigned yet: no
// mapping table entry can be applied to it, so a valid newer label cannot pass here.
bool has_code_point_unknown_to_icu(const std::string& text) {
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(text.size());
  while (i < n) {
    UChar32 cp;
    U8_NEXT(text.data(), i, n, cp);
    if (cp >= 0 && !u_isdefined(cp)) return true;
  }
  return false;
}

// IdnaTestV2.json and toascii.json: the host of "https://{input}/x", or failure for null.
void run_host_cases(const char* file) {
  json cases;
  if (!load(file, cases)) {
    if (data_required()) FAIL() << "no IDNA test data in " << data_dir();
    GTEST_SKIP() << "no IDNA test data in " << data_dir();
  }
  for (const json& c : cases) {
    if (!c.is_object()) continue;
    const std::string input = c.at("input").get<std::string>();
    if (input.empty()) continue;  // "https:///x" would read "x" as the host
    auto url = Url::parse("https://" + input + "/x");
    if (!c.at("output").is_null() && has_code_point_unknown_to_icu(input)) {
      std::cout << "skipped, newer than ICU " << U_ICU_VERSION << ": " << describe(c) << "\n";
      continue;
    }
    if (c.at("output").is_null()) {
      EXPECT_FALSE(url.ok()) << describe(c) << " gave " << (url ? url->href() : std::string());
    } else {
      if (!url) {
        ADD_FAILURE() << describe(c) << ": " << url.error();
        continue;
      }
      EXPECT_EQ(url->host(), c.at("output").get<std::string>()) << describe(c);
      EXPECT_EQ(url->pathname(), "/x") << describe(c);
    }
  }
}

TEST(UrlConformance, IdnaTestV2) { run_host_cases("IdnaTestV2.json"); }
TEST(UrlConformance, ToAscii) { run_host_cases("toascii.json"); }

}  // namespace
