#!/usr/bin/env bash
# Start-up timeline of zov and of MiniBrowser, step by step, in the e2e desktop session.
#   bench/timeline.sh [BUILD_DIR] [RUNS [OTHER_ZOV...]]   (BUILD_DIR needs the targets zov_e2e and zov_startup_trace)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
runs=${2:-5}
shift $(($# > 2 ? 2 : $#))
exec bash "$here/scripts/e2e-env.sh" node "$here/bench/timeline.mjs" "$build" "$runs" "$@"
