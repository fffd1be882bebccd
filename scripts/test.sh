#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the unit and integration tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, then under ThreadSanitizer, the whole tree with clang
# and its unit tests, a short run of every fuzz target, then the full tree (unit, page code in a real
# engine, end-to-end under Xvfb), whose CTest summary comes last.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
export NO_AT_BRIDGE=1
cd "$here"

bash scripts/install.sh

cmake --preset asan-ubsan >/dev/null
cmake --build --preset asan-ubsan
ctest --preset asan-ubsan -j "$jobs" --timeout 600 --no-tests=error

cmake --preset tsan >/dev/null
cmake --build --preset tsan
ctest --preset tsan -j "$jobs" --timeout 600

# The whole tree with clang as well (every library, the GTK backend, tests and benchmarks); its unit tests are cheap.
cmake --preset clang >/dev/null
cmake --build --preset clang
ctest --preset clang -j "$jobs" --timeout 600

# Every fuzz target for a short while, four at a time (scripts/fuzz.sh SECONDS fuzzes longer by hand).
FUZZ_PARALLEL=${FUZZ_PARALLEL:-4} bash scripts/fuzz.sh "${FUZZ_SECONDS:-20}"

cmake --preset default >/dev/null
cmake --build --preset default
ctest --preset default -j "$jobs" --timeout 600 --no-tests=error
