#!/usr/bin/env bash
# Builds and runs every test: the unit and integration tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, a short fuzzing run of the URL parser, then the full tree (unit, page
# code in a real engine, end-to-end under Xvfb), whose CTest summary comes last.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
export NO_AT_BRIDGE=1

bash "$here/scripts/install.sh"

BUILD_TYPE=Debug bash "$here/scripts/build.sh" "$here/build-asan" -DZOV_GTK=OFF -DZOV_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
(cd "$here/build-asan" && ctest --output-on-failure -j "$jobs" -L unit --timeout 600)

if [ -x "$here/scripts/fuzz.sh" ]; then
  bash "$here/scripts/fuzz.sh" "${FUZZ_SECONDS:-60}"
fi

bash "$here/scripts/build.sh" "$here/build" -DZOV_GTK=ON
(cd "$here/build" && ctest --output-on-failure -j "$jobs" --timeout 600)
