#!/usr/bin/env bash
# Runs a command inside a desktop of its own, as a person's session would be: a private home and XDG
# directories, Xvfb with openbox, a session bus, an unlocked keyring, a notification daemon and a
# StatusNotifierWatcher, in a network namespace of its own (only loopback, so the desk's fixed port is
# always free and nothing leaves the machine). A test CA signs the desk fixture's certificate; the engine trusts it through
# the system store it reads, which a private mount namespace extends for this run only.
#   scripts/e2e-env.sh COMMAND...   (exports ZOV_E2E_SANDBOX, ZOV_E2E_CA, ZOV_E2E_CERT, ZOV_E2E_KEY)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
system_store=/etc/ssl/certs/ca-certificates.crt

if [ -z "${ZOV_E2E_STAGE:-}" ]; then
  # A missing piece would make a quieter desktop, not a failed run: stop here instead.
  for tool in openssl unshare ip mount xvfb-run dbus-run-session openbox gnome-keyring-daemon dunst \
    gtk-sni-tray-standalone wmctrl import; do
    command -v "$tool" >/dev/null || { echo "e2e-env.sh: $tool is missing (scripts/install.sh installs it)" >&2; exit 1; }
  done
  sandbox=$(mktemp -d /tmp/zov-e2e.XXXXXX)
  trap 'rm -rf "$sandbox"' EXIT
  tls="$sandbox/tls"
  mkdir -p "$tls"
  openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$tls/ca.key" \
    -out "$tls/ca.crt" -days 30 -subj "/CN=zov e2e test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$tls/server.key" \
    -out "$tls/server.csr" -subj "/CN=localhost" 2>/dev/null
  printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature,keyEncipherment" \
    "extendedKeyUsage=serverAuth" "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1" > "$tls/server.ext"
  openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.crt" -CAkey "$tls/ca.key" -CAcreateserial \
    -out "$tls/server.crt" -days 30 -extfile "$tls/server.ext" 2>/dev/null
  cat "$system_store" "$tls/ca.crt" > "$tls/bundle.crt"
  status=0
  ZOV_E2E_STAGE=namespace ZOV_E2E_SANDBOX="$sandbox" unshare --mount --net --propagation private -- "$0" "$@" || status=$?
  exit $status
fi

if [ "$ZOV_E2E_STAGE" = namespace ]; then
  sandbox="$ZOV_E2E_SANDBOX"
  ip link set lo up
  mount --bind "$sandbox/tls/bundle.crt" "$system_store"
  export ZOV_E2E_CA="$sandbox/tls/ca.crt" ZOV_E2E_CERT="$sandbox/tls/server.crt" ZOV_E2E_KEY="$sandbox/tls/server.key"
  export HOME="$sandbox/home" XDG_CONFIG_HOME="$sandbox/home/.config" XDG_DATA_HOME="$sandbox/home/.local/share"
  export XDG_CACHE_HOME="$sandbox/home/.cache" XDG_STATE_HOME="$sandbox/home/.local/state"
  export XDG_RUNTIME_DIR="$sandbox/run" NO_AT_BRIDGE=1 GTK_A11Y=none
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  unset DBUS_SESSION_BUS_ADDRESS DISPLAY
  ZOV_E2E_STAGE=session exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$0" "$@"
fi

# Inside the session: the desktop's services, then the command.
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT
openbox >/dev/null 2>&1 & pids+=($!)
echo -n e2e | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
dunst >/dev/null 2>&1 & pids+=($!)
gtk-sni-tray-standalone --watcher >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 1 100); do
  wmctrl -m >/dev/null 2>&1 && break
  sleep 0.05
done
# The shell decides at start whether there is a tray: on a loaded machine the watcher may not own its
# name yet when the first test launches the program.
for _ in $(seq 1 200); do
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher 2>/dev/null | grep -q true && break
  sleep 0.05
done
"$@"
