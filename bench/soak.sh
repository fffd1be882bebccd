#!/usr/bin/env bash
# The shell under a long stream, run by hand (not in CI), in the e2e desktop session.
#   bench/soak.sh [BUILD_DIR] [MINUTES] [shell|page] [ZOV]   (BUILD_DIR needs the target zov_e2e)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
shift $(($# > 0 ? 1 : 0))
exec bash "$here/scripts/e2e-env.sh" node "$here/bench/soak.mjs" "$build" "$@"
