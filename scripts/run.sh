#!/usr/bin/env bash
# Fresh Debian 12 machine -> installed dependencies, a release build, and the agent running.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/setup.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DKESTRANE_TESTS=OFF
cmake --build build-release -j"$(nproc)" --target kestrane
exec build-release/shell/kestrane "$@"
