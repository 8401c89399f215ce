#!/usr/bin/env bash
# A soak of the Release agent: 8 pages over wss sending mixed print jobs to a private cupsd for the given
# minutes (30 unless given), pages leaving mid-job and on "Parsing OK", a queue added and deleted every
# minute; the agent's RSS every 10 s, then a minute idle. Prints RSS at start, peak, end and after idle,
# the second half's slope, and the check of what the device received; exits non-zero on a lost,
# duplicated or changed job. Not part of the tests.
# BENCH_PAGES, BENCH_IDLE_S and BENCH_SAMPLE_S change the pages, the idle wait and the sampling;
# BENCH_REPEAT=docx|leave (BENCH_COUNT, 200) runs that many .docx jobs or early leaves in a row instead;
# BENCH_SNMP=1 keeps the backend's SNMP question to the device: about 4.5 s a job, a real printer's pace.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${BENCH_BUILD:-$top/build-bench}"
minutes=${1:-30}

if [ -z "${BENCH_BUILD:-}" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTRANE_BENCH=ON -DKESTRANE_TESTS=ON >/dev/null
  cmake --build "$build" -j"${BENCH_JOBS:-$(nproc)}" --target kestrane kestrane_bench_soak >/dev/null
fi
"$build/bench/kestrane_bench_soak" "$build/shell/kestrane" "$(( minutes * 60 ))"
