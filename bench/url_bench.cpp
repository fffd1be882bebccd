// URL parse throughput on a mixed corpus of desk addresses; prints addresses per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/url.h"
#include "base/url_pattern.h"

namespace {

using zov::base::Url;

// Measures how many addresses a second the URL parser handles and how fast a page is parsed and
// matched against a pattern. The base address and the corpus are each built once, on first use,
// and shared by reference. The parse benchmark fetches both before its loop, so building them is
// not timed.
const Url& start() {
  static const Url url = Url::parse("https://desk.example.com/desk?desktop=1").value();
  return url;
}

struct Entry {
  std::string text;
  // True for text without a scheme, which can be parsed only against the base.
  bool relative;
};

// Sixteen rounds of five addresses and five single ones make 85 entries. The market repeats every
// four rounds: i = 5 takes ETH.
const std::vector<Entry>& corpus() {
  static const std::vector<Entry> entries = [] {
    std::vector<Entry> v;
    const char* markets[] = {"BTC", "ETH", "SOL", "HYPE"};
    for (int i = 0; i < 16; ++i) {
      std::string m = markets[i % 4];
      v.push_back(
          {"https://desk.example.com/desk/trade/" + m + "-PERP?desktop=1&tab=" + std::to_string(i) + "#orderbook",
           false});
      v.push_back({"/window?market=" + m + "&id=blk" + std::to_string(i), true});
      v.push_back({"../desk/./popout/" + m + "?lang=fr#x", true});
      v.push_back({"wss://api.example.com/ws?channel=" + m, false});
      v.push_back({"wss://socket.example.net:8443/stream/" + std::to_string(i), false});
    }
    // The literal is split because a hex escape takes every hex digit after it: the "c" of "cher"
    // would otherwise join \xBC.
    v.push_back(
        {"https://b\xC3\xBC"
         "cher.example/desk",
         false});
    v.push_back({"https://\xE6\x97\xA5\xE6\x9C\xAC.example/desk?x=1", false});
    v.push_back({"https://[2001:db8::1]:8443/info", false});
    v.push_back({"http://[::ffff:127.0.0.1]/x", false});
    v.push_back({"https://desk.example.com/desktop#%7B%22id%22%3A1%7D", false});
    return v;
  }();
  return entries;
}

void BM_ParseDeskAddresses(benchmark::State& state) {
  const auto& entries = corpus();
  const Url& base = start();
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& e : entries) {
      auto url = Url::parse(e.text, e.relative ? &base : nullptr);
      // Keeps the compiler from dropping a parse whose result is unused.
      benchmark::DoNotOptimize(url);
      bytes += e.text.size();
    }
  }
  // Counts addresses, not passes: 10 passes over 85 entries give 850.
  const auto n = static_cast<double>(state.iterations() * entries.size());
  state.counters["addresses/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ParseDeskAddresses);

void BM_PatternCheck(benchmark::State& state) {
  // Parsed outside the loop, so each check costs one URL parse and one match.
  auto pattern = zov::base::UrlPattern::parse("https://desk.example.com/*").value();
  const std::string page = "https://desk.example.com/desk/trade/BTC-PERP?desktop=1#book";
  for (auto _ : state) {
    auto url = Url::parse(page);
    benchmark::DoNotOptimize(url && pattern.matches(*url));
  }
  state.counters["checks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PatternCheck);

}  // namespace

BENCHMARK_MAIN();
