#!/usr/bin/env bash
# Start-up time and peak memory of zov against MiniBrowser, in the e2e desktop session.
#   bench/startup.sh [BUILD_DIR] [RUNS [OTHER_ZOV...]]   (other zov executables run beside, in the same run)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
runs=${2:-5}
shift $(($# > 2 ? 2 : $#))
exec bash "$here/scripts/e2e-env.sh" node "$here/bench/startup.mjs" "$build" "$runs" "$@"
