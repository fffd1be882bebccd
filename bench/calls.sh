#!/usr/bin/env bash
# One zov_net_info in flight from the desk page on the desktop backend, in the e2e desktop session.
#   bench/calls.sh [BUILD_DIR] [RUNS [OTHER_ZOV...]]   (BUILD_DIR needs the targets zov_e2e and zov_startup_trace)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
runs=${2:-3}
shift $(($# > 2 ? 2 : $#))
exec bash "$here/scripts/e2e-env.sh" node "$here/bench/calls.mjs" "$build" "$runs" "$@"
