#!/usr/bin/env bash
# Installs everything the build, the shell and the tests need on Debian 12. Safe to run again.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export DEBIAN_FRONTEND=noninteractive

# What the build, the shell and the tests use: the libraries the CMake files look for; clang and its
# fuzzing runtime for scripts/fuzz.sh; git and clang-format for the layout test; Chromium for the page
# tests; the desktop session of scripts/e2e-env.sh (Xvfb, openbox, a session bus, a keyring, a
# notification daemon, a tray watcher, wmctrl, ImageMagick's import, xdotool, xprop, gdbus, secret-tool, unshare and
# ip) and the test peers.
pkgs=(
  build-essential cmake ninja-build pkg-config git clang clang-format libclang-rt-14-dev
  libboost1.81-dev libcurl4-openssl-dev libssl-dev libicu-dev nlohmann-json3-dev libbrotli-dev brotli
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev libnotify-dev libsecret-1-dev libpng-dev
  chromium
  xvfb xauth openbox wmctrl imagemagick xdotool x11-utils libglib2.0-bin dbus gnome-keyring dunst
  haskell-gtk-sni-tray-utils libsecret-tools
  tinyproxy microsocks openssl ca-certificates iproute2 util-linux
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js comes with the machine where it has its own build; Debian's otherwise.
command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  # Another apt or dpkg run (an unattended upgrade, a second install) is waited for, not failed on.
  apt_wait=(-o DPkg::Lock::Timeout=600)
  apt-get "${apt_wait[@]}" update -qq
  apt-get "${apt_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages for the page tests and the test peers, kept under tests/.
if [ -f "$here/tests/package.json" ]; then
  if [ ! -d "$here/tests/node_modules" ] || [ "$here/tests/package.json" -nt "$here/tests/node_modules" ] ||
    [ "$here/tests/package-lock.json" -nt "$here/tests/node_modules" ]; then
    (cd "$here/tests" && npm install --no-audit --no-fund --loglevel=error && touch node_modules)
  fi
fi
