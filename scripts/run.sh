#!/usr/bin/env bash
# Fresh Debian 12 machine -> installed dependencies, a release build, the one-time certificate install
# (as root, only while the vault is missing), and the agent running as the user who started this script.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/setup.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DKESTRANE_TESTS=OFF
cmake --build build-release -j"$(nproc)" --target kestrane
agent="$top/build-release/shell/kestrane"

sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
user=${SUDO_USER:-$(id -un)}
version=$(sed -n 's/^project(UlmexKestrane VERSION \([0-9]*\.[0-9]*\).*/\1/p' CMakeLists.txt)
vault="${PROGRAMDATA:-/var/lib}/ulmex/kestrane/$version/vault.db"

# The vault's folder is readable by the agent's group only, so root looks for it.
if ! "${sudo[@]}" test -e "$vault"; then
  echo "run: installing the certificates (once, as root)"
  "${sudo[@]}" env SUDO_USER="$user" ${PROGRAMDATA:+PROGRAMDATA="$PROGRAMDATA"} "$agent" --reinstall-certificates
fi

keep=DISPLAY,WAYLAND_DISPLAY,XAUTHORITY,XDG_RUNTIME_DIR,DBUS_SESSION_BUS_ADDRESS,LANG,LC_ALL,LC_MESSAGES,PROGRAMDATA
if [[ $(id -u) -eq 0 && -n "${SUDO_USER:-}" ]]; then
  exec sudo --preserve-env="$keep" -u "$SUDO_USER" -- "$agent" "$@"
fi
if [[ $(id -u) -ne 0 ]] && ! id -nG | tr ' ' '\n' | grep -qx kestrane; then
  # Just made a member of the agent's group: this login session does not carry the group yet, a fresh
  # one started through sudo does.
  exec sudo --preserve-env="$keep" -u "$user" -- "$agent" "$@"
fi
exec "$agent" "$@"
