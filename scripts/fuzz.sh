#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer and UBSan) in build-fuzz and runs
# each for a bounded time, from the seeds in fuzz/seeds/<target> and the corpus it grew before.
# Usage: fuzz.sh [SECONDS] [TARGET...]   (default: 15 seconds each, every target)
#   FUZZ_PARALLEL=N runs N targets at once (default 1); FUZZ_JOBS=N runs N fuzzing processes per
#   target (libFuzzer's -jobs/-workers; default 1).
# A crash, a broken promise, a leak, a time-out or running out of memory fails the run; the input that
# did it is kept as build-fuzz/artifacts/<target>-crash-... (replay: build-fuzz/fuzz/<target> FILE).
# To fuzz longer by hand: scripts/fuzz.sh 3600 page_call_fuzz. The corpus grown under
# build-fuzz/corpus/<target> is reused by the next run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-15}
shift || true
dir="$here/build-fuzz"
parallel=${FUZZ_PARALLEL:-1}
jobs=${FUZZ_JOBS:-1}

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is missing (scripts/install.sh installs it)" >&2; exit 1; }

cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_COMPILER=clang -DZOV_FUZZ=ON -DZOV_GTK=ON -DZOV_TESTS=OFF -DZOV_BENCH=OFF >/dev/null
if [ $# -gt 0 ]; then targets=("$@"); else mapfile -t targets < "$dir/fuzz-targets.txt"; fi
ninja -C "$dir" "${targets[@]}"

mkdir -p "$dir/artifacts"
run_one() {
  local t=$1 corpus="$dir/corpus/$1" seeds="$here/fuzz/seeds/$1" dict="$here/fuzz/$1.dict"
  mkdir -p "$corpus"
  local args=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 -print_final_stats=1
    -artifact_prefix="$dir/artifacts/$t-")
  [ -f "$dict" ] && args+=(-dict="$dict")
  [ "$jobs" -gt 1 ] && args+=(-jobs="$jobs" -workers="$jobs")
  local dirs=("$corpus")
  [ -d "$seeds" ] && dirs+=("$seeds")
  # The fuzzers' own files go to a directory of their own, not the shared temporary directory.
  mkdir -p "$dir/tmp"
  local logs="$dir/logs/$t"
  rm -rf "$logs" && mkdir -p "$logs"
  # With -jobs each worker writes its own fuzz-N.log beside the target's log.
  if (cd "$logs" && TMPDIR="$dir/tmp" "$dir/fuzz/$t" "${args[@]}" "${dirs[@]}" >"$logs/$t.log" 2>&1); then
    echo "fuzz.sh: $t: $(cat "$logs"/*.log | grep -o 'stat::number_of_executed_units: *[0-9]*' |
      awk '{s += $2} END {print s + 0}') executions in ${seconds}s, no crash"
  else
    echo "fuzz.sh: $t FAILED; its log ends:" >&2
    tail -n 60 "$logs"/*.log >&2
    ls "$dir/artifacts" | grep "^$t-" >&2 || true
    return 1
  fi
}
export -f run_one
export dir here seconds jobs
printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one "$@"' _ {}
