#!/usr/bin/env bash
# Documents through the running agent beside the spooler's own filters on the same PDF queue of a private
# cupsd, interleaved over several rounds (Release build): a long plain-text file against `lp` of the .txt,
# multi-page TIFF scans against `tiff2pdf` + `lp`. Prints medians and ratios; asserts nothing, not part of
# the tests. BENCH_ROUNDS, BENCH_TEXT_PAGES and BENCH_TIFF_PAGES change the rounds and sizes. Then how a
# TIFF's time grows with its pages (750, 1,500 and 3,000), in-process beside `tiff2pdf`.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${BENCH_BUILD:-$top/build-bench}"

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTRANE_BENCH=ON -DKESTRANE_TESTS=ON >/dev/null
cmake --build "$build" -j"${BENCH_JOBS:-$(nproc)}" --target kestrane kestrane_bench_documents \
  kestrane_bench_tiff_pages >/dev/null
"$build/bench/kestrane_bench_documents" "$build/shell/kestrane"
"$build/bench/kestrane_bench_tiff_pages"
