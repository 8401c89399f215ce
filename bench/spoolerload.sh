#!/usr/bin/env bash
# How often the running agent asks a private cupsd (requests counted in its access log): idle, and while
# a page's job waits on a stopped queue; beside them the 50-job series against `lp -o raw` (Release build).
# Prints the figures; asserts nothing, not part of the tests. BENCH_WINDOW_S, BENCH_ROUNDS and
# BENCH_SERIES change the windows and the series.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${BENCH_BUILD:-$top/build-bench}"

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTRANE_BENCH=ON -DKESTRANE_TESTS=ON >/dev/null
cmake --build "$build" -j"${BENCH_JOBS:-$(nproc)}" --target kestrane kestrane_bench_printjob >/dev/null
BENCH_SPOOLER_RATES=1 BENCH_SERIES="${BENCH_SERIES:-50}" BENCH_ROUNDS="${BENCH_ROUNDS:-3}" \
  "$build/bench/kestrane_bench_printjob" "$build/shell/kestrane"
