# Sourced by the benchmark scripts: start_server <scheme> starts the bench server over $build in $work,
# keeps its stdin open on descriptor 3 (closing it stops the server) and sets $pid and $port.
start_server() {
  local scheme=$1
  mkfifo "$work/in-$scheme"
  "$build/bench/kestrane_bench_server" 0 "$scheme" "$work/$scheme" <"$work/in-$scheme" >"$work/out-$scheme" &
  pid=$!
  exec 3>"$work/in-$scheme"
  until grep -q listening "$work/out-$scheme" 2>/dev/null; do sleep 0.1; done
  port=$(awk '/listening/ {print $2}' "$work/out-$scheme")
}
