#!/usr/bin/env bash
# Many pages opening at once while another page pings, with the origin decision screened on the
# connections' own threads and, for comparison, all of it on the GUI thread (Release build). Prints the
# figures; asserts nothing, not part of the tests. BENCH_PAGES and BENCH_OPENERS change the load.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${BENCH_BUILD:-$top/build-bench}"
pages=${BENCH_PAGES:-1000}
openers=${BENCH_OPENERS:-100}

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTRANE_BENCH=ON -DKESTRANE_TESTS=ON >/dev/null
cmake --build "$build" -j"${BENCH_JOBS:-$(nproc)}" --target kestrane_bench_admission >/dev/null
for scheme in ws wss; do
  echo "== $scheme, $pages pages, screened on the connections' threads"
  "$build/bench/kestrane_bench_admission" "$scheme" "$pages" "$openers"
  echo "== $scheme, $pages pages, decided on the GUI thread"
  "$build/bench/kestrane_bench_admission" "$scheme" "$pages" "$openers" gui
done
