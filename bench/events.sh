#!/usr/bin/env bash
# Socket events into a real page on the desktop backend, in the e2e desktop session.
#   bench/events.sh [BUILD_DIR] [RUNS [OTHER_ZOV...]]   (BUILD_DIR needs the target zov_e2e)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
shift $(($# > 0 ? 1 : 0))
exec bash "$here/scripts/e2e-env.sh" node "$here/bench/events.mjs" "$build" "$@"
