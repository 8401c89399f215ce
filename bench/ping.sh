#!/usr/bin/env bash
# "ping" round trips against the agent's server with its own one-shot handler and against a bare Beast
# WebSocket server in the same run, over ws and wss, with 1 connection (latency) and 50 (throughput),
# interleaved over several rounds; prints the medians and their ratios. The last row is the agent as the
# user runs it, its tray's event loop in place of the bench server's plain one. The agent is expected to
# answer at least 20,000 requests per second over 50 ws connections in a Release build.
# BENCH_SECONDS, BENCH_CONNECTIONS and BENCH_ROUNDS change the length, the many-connection case and the rounds;
# BENCH_AGENT names another build of the agent's bench server (an older one, to compare against).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${BENCH_BUILD:-$top/build-bench}"
seconds=${BENCH_SECONDS:-5}
connections=${BENCH_CONNECTIONS:-50}
rounds=${BENCH_ROUNDS:-3}

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTRANE_BENCH=ON -DKESTRANE_TESTS=ON >/dev/null
cmake --build "$build" -j"${BENCH_JOBS:-3}" --target kestrane_bench_server kestrane_bench_client kestrane_bench_echo \
  kestrane_bench_agent_ping kestrane >/dev/null
agent_server=${BENCH_AGENT:-$build/bench/kestrane_bench_server}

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

declare -A ports cas
for scheme in ws wss; do
  start "agent-$scheme" "$agent_server" 0 "$scheme" "$work/agent-$scheme"
  ports[agent-$scheme]=$port
  cas[agent-$scheme]=$work/agent-$scheme/ca.pem
  if [ "$scheme" = wss ]; then
    start "bare-$scheme" "$build/bench/kestrane_bench_echo" 0 wss "$work/bare-$scheme"
    cas[bare-$scheme]=$work/bare-$scheme/ca.pem
  else
    start "bare-$scheme" "$build/bench/kestrane_bench_echo" 0
    cas[bare-$scheme]=$work/agent-ws/ca.pem
  fi
  ports[bare-$scheme]=$port
done

# One line per run: server scheme connections rate p50.
results=$work/results
for ((round = 0; round < rounds; round++)); do
  for scheme in ws wss; do
    for n in 1 "$connections"; do
      # Each round starts with the other server, so neither always runs on a machine warmed by the other.
      if ((round % 2 == 0)); then order="agent bare"; else order="bare agent"; fi
      for server in $order; do
        line=$("$build/bench/kestrane_bench_client" "${ports[$server-$scheme]}" "$scheme" "${cas[$server-$scheme]}" ping "$n" "$seconds")
        rate=$(sed -E 's/.*: ([0-9]+) round trips.*/\1/' <<<"$line")
        p50=$(sed -E 's/.*p50 ([0-9]+) us.*/\1/' <<<"$line")
        echo "$server $scheme $n $rate $p50" >>"$results"
      done
    done
  done
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
pick() { awk -v s="$1" -v c="$2" -v n="$3" -v f="$4" '$1 == s && $2 == c && $3 == n { print $f }' "$results" | median; }

echo "median over $rounds rounds of $seconds s each"
echo "| case | agent | bare Beast | ratio | goal |"
echo "| --- | --- | --- | --- | --- |"
for scheme in ws wss; do
  a=$(pick agent "$scheme" 1 5) b=$(pick bare "$scheme" 1 5)
  awk -v s="$scheme" -v a="$a" -v b="$b" 'BEGIN { printf "| %s x1 latency p50 | %d us | %d us | %.2f | <= 1.5 |\n", s, a, b, a / b }'
  a=$(pick agent "$scheme" "$connections" 4) b=$(pick bare "$scheme" "$connections" 4)
  awk -v s="$scheme" -v n="$connections" -v a="$a" -v b="$b" \
    'BEGIN { printf "| %s x%d throughput | %d req/s | %d req/s | %.2f | >= 0.3 |\n", s, n, a, b, a / b }'
done
# The agent as the user runs it, with its tray's Qt event loop as the GUI thread, beside the same bare
# wss server, round by round.
"$build/bench/kestrane_bench_agent_ping" "$build/shell/kestrane" "$seconds" "$rounds" "${ports[bare-wss]}" \
  "${cas[bare-wss]}" >"$work/agent-ping"
a=$(awk '$1 == "agent" { print $3 }' "$work/agent-ping" | median) b=$(awk '$1 == "bare" { print $3 }' "$work/agent-ping" | median)
awk -v a="$a" -v b="$b" 'BEGIN { printf "| wss x1 latency p50, the agent itself | %d us | %d us | %.2f | <= 1.5 |\n", a, b, a / b }'

rate=$(pick agent ws "$connections" 4)
# The median of an even number of rounds can end in .5, which bash arithmetic refuses.
if awk -v r="$rate" 'BEGIN { exit !(r < 20000) }'; then
  echo "below 20000 requests/s"
  exit 1
fi
