#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run again: it only asks apt for
# what is missing or older than the project needs. Package lists live in scripts/packages/*.txt, one per
# area: a line is a package name, or `name>=version` where an older release of it is not enough (an
# installed older one is then upgraded, so a fresh image and a long-lived machine behave the same).
# With --check it installs nothing and only says, by its exit status, whether anything is missing.
set -euo pipefail
check=false
[[ "${1:-}" == --check ]] && check=true
here=$(cd "$(dirname "$0")" && pwd)

mapfile -t wanted < <(cat "$here"/packages/*.txt | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u)

# One question to dpkg for every package (one each took seconds): the installed ones with their
# versions; a package dpkg does not know is simply not listed.
declare -A installed=()
while IFS=$'\t' read -r pkg status version; do
  [[ "$status" == "install ok installed" ]] && installed[$pkg]=$version
done < <(dpkg-query -W -f='${Package}\t${Status}\t${Version}\n' "${wanted[@]%%>=*}" 2>/dev/null || true)

missing=()
for entry in "${wanted[@]}"; do
  pkg=${entry%%>=*}
  if [[ -z "${installed[$pkg]+set}" ]]; then
    missing+=("$pkg")
  elif [[ "$entry" == *">="* ]] && ! dpkg --compare-versions "${installed[$pkg]}" ge "${entry#*>=}"; then
    echo "setup: $pkg ${installed[$pkg]} is older than the ${entry#*>=} this project needs"
    missing+=("$pkg")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "setup: all ${#wanted[@]} packages are installed"
  exit 0
fi
if $check; then
  echo "setup: missing ${missing[*]}"
  exit 1
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "setup: installing packages needs root, and sudo is not installed: run scripts/setup.sh as root" >&2
    exit 1
  fi
  sudo=(sudo)
fi
echo "setup: installing ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

# apt installs the newest release it knows; a minimum it cannot reach is a failure, not a warning.
for entry in "${wanted[@]}"; do
  [[ "$entry" == *">="* ]] || continue
  pkg=${entry%%>=*}
  version=$(dpkg-query -W -f='${Version}' "$pkg")
  dpkg --compare-versions "$version" ge "${entry#*>=}" || { echo "setup: $pkg $version is still older than ${entry#*>=}" >&2; exit 1; }
done
