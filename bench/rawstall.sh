#!/usr/bin/env bash
# A raw job (BENCH_JOB_MB, 30 MB) to a network printer that accepts and never reads, through the running
# agent (Release build), while another page pings every quarter second and a new page connects: each run's
# worst and median ping, the new page's greeting and the job's end. BENCH_ROUNDS runs on a quiet machine,
# then as many with the agent's threads moved onto BENCH_STARVE_CORES ("6,7") beside BENCH_BUSY (2) busy
# loops on each of them. Prints the figures; asserts nothing, not part of the tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${BENCH_BUILD:-$top/build-bench}"
cores=${BENCH_STARVE_CORES:-6,7}
busy=${BENCH_BUSY:-2}

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTRANE_BENCH=ON -DKESTRANE_TESTS=ON >/dev/null
cmake --build "$build" -j"${BENCH_JOBS:-3}" --target kestrane kestrane_bench_raw_stall >/dev/null

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

echo "quiet"
"$build/bench/kestrane_bench_raw_stall" "$build/shell/kestrane"
for core in ${cores//,/ }; do
  for ((i = 0; i < busy; i++)); do
    taskset -c "$core" bash -c 'while :; do :; done' &
    pids+=("$!")
  done
done
echo "starved: the agent on cores $cores beside $busy busy loops each"
BENCH_AGENT_CORES=$cores "$build/bench/kestrane_bench_raw_stall" "$build/shell/kestrane"
