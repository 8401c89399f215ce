#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan), and with them every library, so that clang's
# lock-rule check (-Wthread-safety, as an error) covers the shell too; then runs each target on its seed corpus for
# FUZZ_SECONDS (30 by default), as many at once as there are cores; FUZZ_SECONDS=0 only replays the
# corpus (the seeds and the inputs that once failed). A crash, a leak, more than 512 MB or an input that
# takes over 5 s fails the run; the input that did it is kept and its path printed.
# `scripts/fuzz.sh build` only builds, `scripts/fuzz.sh run` only runs what an earlier build left.
set -euo pipefail
what=${1:-all}
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
seconds=${FUZZ_SECONDS:-30}
build="$top/build-fuzz"
# FUZZ_OPT=-O0 builds in three quarters of the time of -O1, for short runs where reaching the inputs matters
# more than the number of runs.
opt=${FUZZ_OPT:--O1}
# Sources compiled together, eight to a unit, as in the test command's other trees (UNITY_BATCH=1 for none).
batch=${UNITY_BATCH:-8}
jobs=$(nproc)

build_all() {
  # Line tables are enough for a crash report's stack.
  CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=$opt -g1 -DNDEBUG" \
    "-DCMAKE_C_FLAGS_RELEASE=$opt -g1 -DNDEBUG" -DKESTRANE_WERROR=ON -DKESTRANE_FUZZ=ON -DKESTRANE_TESTS=OFF \
    -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE="$batch" >/dev/null
  cmake --build "$build" -j"$jobs" --target fuzz_targets kshell
}
[[ $what == run ]] || build_all
[[ $what != build ]] || exit 0

work="$build/runs"
rm -rf "$work"
mkdir -p "$work"

export LSAN_OPTIONS="suppressions=$top/fuzz/lsan.supp print_suppressions=0"

run_one() {
  local target=$1 seeds=$2 dictionary=$3
  local name=${target#fuzz_}
  mkdir -p "$work/$name/corpus" "$work/$name/artifacts"
  # New inputs go to the scratch corpus (the first folder); the checked-in seeds are only read.
  local bound=(-max_total_time="$seconds")
  ((seconds > 0)) || bound=(-runs=0)
  if "$build/fuzz/$target" "${bound[@]}" -rss_limit_mb=512 -timeout=5 -print_final_stats=1 \
       -dict="$dictionary" -artifact_prefix="$work/$name/artifacts/" \
       "$work/$name/corpus" "$seeds" >"$work/$name/log" 2>&1; then
    echo "fuzz: $name passed ($(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/$name/log" | awk '{print $2}') runs in ${seconds} s)"
  else
    echo "fuzz: $name FAILED; the last lines of $work/$name/log:"
    tail -n 30 "$work/$name/log"
    for input in "$work/$name/artifacts/"*; do
      [[ -e "$input" ]] && echo "fuzz: reproduce with $build/fuzz/$target $input"
    done
    return 1
  fi
}

failed=0
running=0
while read -r target seeds dictionary; do
  [[ -n "$target" ]] || continue
  run_one "$target" "$seeds" "$dictionary" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
done <"$build/fuzz/targets.txt"
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
