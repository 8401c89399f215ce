#!/usr/bin/env bash
# Scan jobs through the running agent beside `scanimage` on SANE's test backend, an A4 page at 300 dpi
# in colour as JPEG, PDF and PNG, interleaved over several rounds (Release build). Prints the figures;
# asserts nothing, not part of the tests. BENCH_ROUNDS and BENCH_DPI change the rounds and resolution.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${BENCH_BUILD:-$top/build-bench}"

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTRANE_BENCH=ON -DKESTRANE_TESTS=ON >/dev/null
cmake --build "$build" -j"${BENCH_JOBS:-$(nproc)}" --target kestrane kestrane_bench_scan >/dev/null
"$build/bench/kestrane_bench_scan" "$build/shell/kestrane"
