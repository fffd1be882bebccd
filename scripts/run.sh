#!/usr/bin/env bash
# Installs what is missing, builds the shell for a desk and starts it:
#   ZOV_START_ADDRESS=https://desk.example.com/desk?desktop=1 ZOV_APP_ID=com.example.zov scripts/run.sh [ARGUMENTS...]
# The start address and the application identifier come from the environment and are compiled in; the
# build keeps them, so later runs may leave them out. The arguments go to zov.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/install.sh
settings=()
if [ -n "${ZOV_START_ADDRESS:-}" ]; then settings+=("-DZOV_START_ADDRESS=$ZOV_START_ADDRESS"); fi
if [ -n "${ZOV_APP_ID:-}" ]; then settings+=("-DZOV_APP_ID=$ZOV_APP_ID"); fi
cmake --preset default "${settings[@]}" >/dev/null
for name in ZOV_START_ADDRESS ZOV_APP_ID; do
  value=$(sed -n "s/^$name:STRING=//p" build/CMakeCache.txt)
  case "$value" in
    *example.invalid*|invalid.example.*)
      echo "run.sh: $name is still the placeholder $value: set it in the environment (see the README)" >&2 ;;
  esac
done
cmake --build --preset default --target zov
exec "$here/build/src/zov" "$@"
