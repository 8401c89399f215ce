#!/usr/bin/env bash
# The server's resident memory held by pages: per idle page (10, 100 and 1000 of them, or the counts in
# BENCH_IDLE_PAGES; ws and wss; the target is at most 64 KB each), what stays after they leave (also while a
# few other pages stay), and the peak while 16 pages each send an unfinished
# 60 MB text message against the shared text budget (BENCH_IDLE_ONLY=1: the idle pages alone). Prints the
# figures; not part of the tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${BENCH_BUILD:-$top/build-bench}"
page_counts=${BENCH_IDLE_PAGES:-10 100 1000}

if [ -z "${BENCH_BUILD:-}" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTRANE_BENCH=ON -DKESTRANE_TESTS=ON >/dev/null
  cmake --build "$build" -j"$(nproc)" --target kestrane_bench_server kestrane_bench_client >/dev/null
fi
ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d)
server_pid=""
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT

rss() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
threads() { awk '/^Threads/ {print $2}' "/proc/$1/status"; }

# Runs the client in the given mode until it holds its pages, then runs the command given after "--"
# while they are held, and lets them go.
hold() {
  local scheme=$1 port=$2
  shift 2
  local args=() in="$work/hold-in" out="$work/hold-out"
  while [ "$1" != "--" ]; do args+=("$1"); shift; done
  shift
  rm -f "$in" "$out"
  mkfifo "$in"
  "$build/bench/kestrane_bench_client" "$port" "$scheme" "$work/$scheme/ca.pem" "${args[@]}" <"$in" >"$out" &
  local client=$!
  exec 4>"$in"
  until grep -q holding "$out" 2>/dev/null; do sleep 0.2; done
  "$@"
  exec 4>&-
  wait "$client"
}

. "$top/bench/server.sh"
for scheme in ws wss; do
  start_server "$scheme"
  server_pid=$pid
  base_threads=$(threads "$server_pid")
  settle() { while [ "$(threads "$server_pid")" -gt "$base_threads" ]; do sleep 0.2; done; sleep 1; }

  # Warm up once, so that what the first page sets up for all is not counted per page.
  "$build/bench/kestrane_bench_client" "$port" "$scheme" "$work/$scheme/ca.pem" ping 4 1 >/dev/null
  settle
  for pages in $page_counts; do
    before=$(rss "$server_pid")
    # Idle means quiet for a while: a page's thread gives back its spare stack after a second of silence.
    measure_idle() { sleep 2; held=$(rss "$server_pid"); }
    hold "$scheme" "$port" idle "$pages" -- measure_idle
    settle
    after=$(rss "$server_pid")
    echo "$scheme $pages idle pages: $(( (held - before) * 1024 / pages / 1024 )) KB resident per page" \
         "(server ${before} KB before, ${held} KB with them, ${after} KB after they left)"
  done

  if [ -n "${BENCH_IDLE_ONLY:-}" ]; then exec 3>&-; wait "$server_pid"; server_pid=""; continue; fi

  # The same while a few pages stay: memory goes back once the agent has been idle a moment, not only when
  # the last pages leave.
  staying=12
  mkfifo "$work/stay-in"
  "$build/bench/kestrane_bench_client" "$port" "$scheme" "$work/$scheme/ca.pem" idle "$staying" \
    <"$work/stay-in" >"$work/stay-out" &
  stay_client=$!
  exec 5>"$work/stay-in"
  until grep -q holding "$work/stay-out" 2>/dev/null; do sleep 0.2; done
  sleep 2
  before=$(rss "$server_pid")
  stay_threads=$(threads "$server_pid")
  leaving=1000
  hold "$scheme" "$port" idle "$leaving" -- measure_idle
  while [ "$(threads "$server_pid")" -gt "$stay_threads" ]; do sleep 0.2; done
  sleep 3
  echo "$scheme $leaving idle pages leaving while $staying stay: server ${before} KB before, ${held} KB with them," \
       "$(rss "$server_pid") KB 3 s after they left"
  exec 5>&-
  wait "$stay_client"
  rm -f "$work/stay-in"
  settle

  measure_text() { held=$(rss "$server_pid"); cat "$work/hold-out"; }
  hold "$scheme" "$port" text 16 60 -- measure_text
  settle
  echo "$scheme 16 pages x 60 MB unfinished text: ${held} KB held while they stay," \
       "peak $(awk '/VmHWM/ {print $2}' "/proc/$server_pid/status") KB, $(rss "$server_pid") KB after they left"
  exec 3>&-
  wait "$server_pid"
  server_pid=""
done
