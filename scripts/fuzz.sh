#!/usr/bin/env bash
# Builds the URL parser's libFuzzer target with clang (AddressSanitizer and UBSan) in build-fuzz and
# runs it for a bounded time. Usage: fuzz.sh [SECONDS] (default 60).
# To fuzz longer by hand: scripts/fuzz.sh 3600, or run build-fuzz/fuzz/url_fuzz directly with
# libFuzzer's options, e.g. `build-fuzz/fuzz/url_fuzz -max_total_time=0 -jobs=8 build-fuzz/url-corpus`;
# the corpus it grows under build-fuzz/url-corpus is reused by the next run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
dir="$here/build-fuzz"

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is missing (scripts/install.sh installs it)" >&2; exit 1; }

cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_COMPILER=clang -DZOV_FUZZ=ON -DZOV_GTK=OFF -DZOV_TESTS=OFF -DZOV_BENCH=OFF >/dev/null
ninja -C "$dir" url_fuzz

corpus="$dir/url-corpus"
mkdir -p "$corpus"
# A few seeds, so the run starts from the shapes the shell meets.
i=0
for s in "https://desk.example.com/desk?desktop=1#top" "/window?market=BTC&id=a1" "../x/./y/%2e%2E/z" \
  "wss://api.example.com:8443/ws" "http://[::ffff:192.168.0.1]:80/" "http://0x7f.1/" \
  "https://b\xc3\xbccher.example/" "file:///C|/a/../b" "file://host/share" "sc://u:p@h:1/p?q#f" \
  "mailto:someone@example.com" "blob:https://desk.example.com/uuid" "web+demo:/.//not-a-host/" \
  "non-spec:opaque  ?x" "a=1&b=%20+c&&=d"; do
  printf "%b" "$s" > "$corpus/seed-$i"
  i=$((i + 1))
done

"$dir/fuzz/url_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -dict="$here/fuzz/url.dict" -artifact_prefix="$dir/" "$corpus"
