#!/usr/bin/env bash
# Installs what is missing, builds the shell and starts it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/install.sh
cmake --preset default >/dev/null
cmake --build --preset default
exec "$here/build/src/zov" "$@"
