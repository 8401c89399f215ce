#!/usr/bin/env bash
# Start -> listening and idle resident memory of the agent (headless, in a machine of its own, no spooler)
# beside the project's own bench server (wss, like the agent) and a bare Beast WebSocket server, in
# interleaved rounds (Release build); also the agent's --version alone. Prints medians and the ratios;
# asserts nothing, not part of the tests. BENCH_ROUNDS and BENCH_IDLE_SECONDS change the rounds and the
# quiet time before memory is read. Run it on a quiet machine: start-up is mostly the dynamic loader,
# which a loaded machine slows as much as the agent itself.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${BENCH_BUILD:-$top/build-bench}"

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTRANE_BENCH=ON -DKESTRANE_TESTS=ON >/dev/null
cmake --build "$build" -j"${BENCH_JOBS:-3}" --target kestrane_bench_start >/dev/null
echo "agent: $(ldd "$build/shell/kestrane" | wc -l) shared libraries (ldd)"
"$build/bench/kestrane_bench_start" "$build/shell/kestrane" "$build/bench/kestrane_bench_server" \
  "$build/bench/kestrane_bench_echo"
