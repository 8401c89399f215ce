#!/usr/bin/env bash
# A 20-page .docx through the agent's office renderer, warm and cold (another page's first document), beside
# `soffice --convert-to pdf` + `lp` to the same queue of a private cupsd, interleaved over several rounds
# (Release build). Prints medians and ratios; asserts nothing, not part of the tests.
# BENCH_ROUNDS and BENCH_PAGES change the rounds and the document's length.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${BENCH_BUILD:-$top/build-bench}"

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTRANE_BENCH=ON -DKESTRANE_TESTS=ON >/dev/null
cmake --build "$build" -j"${BENCH_JOBS:-$(nproc)}" --target kestrane_bench_office >/dev/null
"$build/bench/kestrane_bench_office"
