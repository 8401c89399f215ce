#!/usr/bin/env bash
# Round trips and latency of "ping" over ws and wss with 1 and 50 connections, the throughput of a
# 200 MB binary message, the server's peak memory, then the print jobs of bench/printjobs.sh. Prints the
# figures; not part of the tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-bench"
seconds=${BENCH_SECONDS:-5}

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTRANE_BENCH=ON -DKESTRANE_TESTS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target kestrane_bench_server kestrane_bench_client >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$top/bench/server.sh"
for scheme in ws wss; do
  start_server "$scheme"
  for connections in 1 50; do
    "$build/bench/kestrane_bench_client" "$port" "$scheme" "$work/$scheme/ca.pem" ping "$connections" "$seconds"
  done
  "$build/bench/kestrane_bench_client" "$port" "$scheme" "$work/$scheme/ca.pem" binary 200
  echo "$scheme server peak RSS: $(awk '/VmHWM/ {print $2, $3}' /proc/$pid/status)"
  exec 3>&-
  wait "$pid"
done

# Memory per page and under the text budget.
BENCH_BUILD="$build" "$top/bench/memory.sh"

# Raw print jobs: the running agent against lp, to a socket queue of a private cupsd.
BENCH_BUILD="$build" "$top/bench/printjobs.sh"
