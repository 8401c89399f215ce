#!/usr/bin/env bash
# Fresh Debian 12 machine -> installed dependencies, a release build, the one-time certificate install
# (as root, only while the vault is missing), and the agent running as the user who started this script.
#
#   scripts/run.sh [agent options]              as a user who may sudo, or as root through sudo
#   scripts/run.sh --user NAME                  as root (no sudo needed): packages, build and certificates
#                                               for NAME, who then logs in again and runs scripts/run.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

for_user=""
if [[ "${1:-}" == --user ]]; then
  [[ $# -ge 2 && -n "$2" ]] || { echo "run: --user needs the name of the user the agent is for" >&2; exit 2; }
  for_user=$2
  shift 2
elif [[ "${1:-}" == --user=* ]]; then
  for_user=${1#--user=}
  shift
fi
if [[ -n "$for_user" ]]; then
  [[ $(id -u) -eq 0 ]] || { echo "run: --user is for root; as $(id -un), run scripts/run.sh without it" >&2; exit 2; }
  id -u "$for_user" >/dev/null 2>&1 || { echo "run: there is no user named $for_user" >&2; exit 2; }
fi

version=$(sed -n 's/^project(UlmexKestrane VERSION \([0-9]*\.[0-9]*\).*/\1/p' CMakeLists.txt)
vault="${PROGRAMDATA:-/var/lib}/ulmex/kestrane/$version/vault.db"

# Root's steps (packages, the certificate install) go through sudo for a normal user; without sudo the
# user is told how root does them instead.
need_root() {
  if [[ $(id -u) -eq 0 ]] || command -v sudo >/dev/null; then return 0; fi
  echo "run: $1 needs root, and sudo is not installed. As root, run: $top/scripts/run.sh --user $(id -un)" >&2
  echo "run: then log out and in again as $(id -un) and run scripts/run.sh once more" >&2
  exit 1
}

# The vault's folder is readable by the agent's group only: a folder this user may not enter means
# the vault was installed (the agent says what is missing when it starts).
vault_installed() {
  if [[ $(id -u) -eq 0 ]]; then [[ -e "$vault" ]]; return; fi
  local folder
  folder=$(dirname "$vault")
  [[ -e "$vault" ]] || [[ -d "$folder" && ! -x "$folder" ]]
}

# One look at the packages; only what is missing is installed.
if ! scripts/setup.sh --check >/dev/null; then
  need_root "installing the packages"
  scripts/setup.sh
fi
agent="$top/build-release/shell/kestrane"
# Configured once (a changed CMakeLists.txt makes the build configure itself again), and built only when
# a file of the tree changed since the last build began: even a build with nothing to do takes a while
# to find that out.
if [[ ! -f build-release/CMakeCache.txt ]]; then
  cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DKESTRANE_TESTS=OFF
fi
built=build-release/.run-built
if [[ ! -x "$agent" || ! -e "$built" ]] ||
   [[ -n $(find . \( -path './build*' -o -path ./.git \) -prune -o -newer "$built" -type f -print -quit) ]]; then
  touch "$built.next"
  cmake --build build-release -j"$(nproc)" --target kestrane
  mv "$built.next" "$built"
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
user=${for_user:-${SUDO_USER:-$(id -un)}}

if [[ -n "$for_user" ]] || ! vault_installed; then
  need_root "installing the certificates"
  echo "run: installing the certificates (as root) for $user"
  "${sudo[@]}" env SUDO_USER="$user" ${PROGRAMDATA:+PROGRAMDATA="$PROGRAMDATA"} "$agent" --reinstall-certificates
fi

if [[ -n "$for_user" ]]; then
  # The user rebuilds and runs the agent from here on.
  chown -R "$for_user": build-release
  echo "run: $for_user is a member of the group kestrane now. A new group membership takes effect at the next"
  echo "run: login: $for_user logs out and in again, then runs scripts/run.sh (no root needed any more)."
  exit 0
fi

keep=DISPLAY,WAYLAND_DISPLAY,XAUTHORITY,XDG_RUNTIME_DIR,DBUS_SESSION_BUS_ADDRESS,LANG,LC_ALL,LC_MESSAGES,PROGRAMDATA
if [[ $(id -u) -eq 0 && -n "${SUDO_USER:-}" ]]; then
  exec sudo --preserve-env="$keep" -u "$SUDO_USER" -- "$agent" "$@"
fi
if [[ $(id -u) -ne 0 ]] && command -v sudo >/dev/null && ! id -nG | tr ' ' '\n' | grep -qx kestrane; then
  # Just made a member of the agent's group: this login session does not carry the group yet, a fresh
  # one started through sudo does.
  exec sudo --preserve-env="$keep" -u "$user" -- "$agent" "$@"
fi
exec "$agent" "$@"
