#!/usr/bin/env bash
# Installs what is missing, builds the shell and starts it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install.sh"
bash "$here/scripts/build.sh" "$here/build" -DZOV_GTK=ON
exec "$here/build/src/zov" "$@"
