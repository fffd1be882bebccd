#!/usr/bin/env bash
# Start-up time and peak memory of zov against MiniBrowser, in the e2e desktop session.
#   bench/startup.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
exec bash "$here/scripts/e2e-env.sh" node "$here/bench/startup.mjs" "$build" "${2:-5}"
