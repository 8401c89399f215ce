#!/usr/bin/env bash
# "ping" round trips over 50 connections (plain ws), against the agent's server with its own one-shot
# handler and against a bare Beast WebSocket server in the same run; prints both and their ratio. The
# agent is expected to answer at least 20,000 requests per second here in a Release build.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${BENCH_BUILD:-$top/build-bench}"
seconds=${BENCH_SECONDS:-5}
connections=${BENCH_CONNECTIONS:-50}

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTRANE_BENCH=ON -DKESTRANE_TESTS=ON >/dev/null
cmake --build "$build" -j"${BENCH_JOBS:-3}" --target kestrane_bench_server kestrane_bench_client kestrane_bench_echo >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Starts a server reading a fifo (the script's exit closes it, which stops the server); sets $port.
start() {
  local name=$1
  shift
  mkfifo "$work/in-$name"
  "$@" <"$work/in-$name" >"$work/out-$name" &
  pids+=("$!")
  exec {fd}>"$work/in-$name"
  until grep -q listening "$work/out-$name" 2>/dev/null; do sleep 0.1; done
  port=$(awk '/listening/ {print $2}' "$work/out-$name")
}

start agent "$build/bench/kestrane_bench_server" 0 ws "$work/agent"
agent_port=$port
start echo "$build/bench/kestrane_bench_echo" 0
echo_port=$port

agent=$("$build/bench/kestrane_bench_client" "$agent_port" ws "$work/agent/ca.pem" ping "$connections" "$seconds")
bare=$("$build/bench/kestrane_bench_client" "$echo_port" ws "$work/agent/ca.pem" ping "$connections" "$seconds")
echo "agent: $agent"
echo "bare Beast: $bare"
rate() { sed -E 's/.*: ([0-9]+) round trips.*/\1/' <<<"$1"; }
awk -v a="$(rate "$agent")" -v b="$(rate "$bare")" \
  'BEGIN { printf "agent / bare Beast: %.2f (%s vs %s requests/s)\n", a / b, a, b; if (a < 20000) { print "below 20000 requests/s"; exit 1 } }'
