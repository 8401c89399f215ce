#!/usr/bin/env bash
# Fresh Debian 12 machine -> installed dependencies, a warnings-as-errors build, and every test.
# A second build under ThreadSanitizer runs the tests labelled tsan. A third, with clang, builds every
# library with the lock rules (-Wthread-safety) as errors and runs every fuzz target for 30 s on its corpus
# under ASan and UBSan (a longer FUZZ_SECONDS explores further).
# At the end it prints one line per phase with its wall time, so every log shows where the time went.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc)
# Most tests wait on a spooler, LibreOffice, a browser or a socket rather than compute: on a small
# machine at least four run at once, whatever the number of cores.
test_jobs=${TEST_JOBS:-$((jobs > 4 ? jobs : 4))}

phases=()
side_pid=0
phase_start=0
began=$SECONDS
report() {
  local status=$?
  stop_side_builds
  ((phase_start == 0)) || phases+=("$(printf 'phase: %-12s %5d s  (failed)' "$current" $((SECONDS - phase_start)))")
  printf '%s\n' "${phases[@]}"
  printf 'phase: %-12s %5d s\n' total $((SECONDS - began))
  exit "$status"
}
trap report EXIT
phase() {
  current=$1
  shift
  phase_start=$SECONDS
  "$@"
  phases+=("$(printf 'phase: %-12s %5d s' "$current" $((SECONDS - phase_start)))")
  phase_start=0
}

# The test build carries no debug information: nobody reads it here. The libraries keep -O2, at which g++'s
# warnings are checked as errors (at -O1 g++ 12 reports bounds in them it cannot see through); the test
# programs build at -O1, a fifth faster. Release builds for users and benchmarks are configured by their own
# scripts.
build_flags=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG"
             -DKESTRANE_WERROR=ON)
# Every tree compiles each target's sources together, a few to a unit: most of a unit's time is spent on the
# same Boost, Qt and GoogleTest headers, which a unit of eight reads once instead of eight times.
export UNITY_BATCH=${UNITY_BATCH:-8}
unity=(-DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE="$UNITY_BATCH")

main_build() {
  cmake -S . -B build "${build_flags[@]}" "${unity[@]}" -DKESTRANE_BENCH=ON -DKESTRANE_TEST_CXX_FLAGS=-O1
  cmake --build build -j"$jobs"
}
tsan_build() {
  # -O1 with line tables: a race report names its lines, and the build takes half the time it takes at -O2.
  # Its warnings are not errors: the same sources were checked by the test build, and g++ 12 at -O1 reports
  # bounds it cannot see through.
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -g1 -DNDEBUG" \
    "-DCMAKE_C_FLAGS_RELEASE=-O1 -g1 -DNDEBUG" -DKESTRANE_SANITIZE=thread "${unity[@]}"
  cmake --build build-tsan -j"$jobs" --target tsan_tests
}

# The ThreadSanitizer tree and the clang tree build beside the tests, at the lowest priority: the tests mostly
# wait on a spooler, LibreOffice or a browser, and a build that only takes the cores they leave idle neither
# starves them nor makes them wait. What is left of those builds when the tests end is the phase side-builds.
side_builds() {
  local began_side=$SECONDS
  renice -n 19 $BASHPID >/dev/null
  tsan_build
  echo "side: tsan-build $((SECONDS - began_side))"
  # One clang build serves both the lock-rule check of every library and the fuzz targets.
  FUZZ_OPT=-O0 scripts/fuzz.sh build
  echo "side: clang-build $((SECONDS - began_side))"
}
side_log=$top/build/side-builds.log
start_side_builds() {
  set -m # its own process group, so that a failing run stops the whole of it
  side_builds >"$side_log" 2>&1 &
  side_pid=$!
  set +m
}
stop_side_builds() {
  ((side_pid == 0)) || kill -- -"$side_pid" 2>/dev/null || true
}
wait_side_builds() {
  local status=0
  # Once the tests have ended nothing else of this run needs the cores: at the lowest priority the rest of
  # the builds would wait behind whatever else keeps a busy machine's cores, for hours. Raising a priority
  # back needs root; without it they stay where they are.
  renice -n 0 -g "$side_pid" >/dev/null 2>&1 || true
  wait "$side_pid" || status=$?
  side_pid=0
  local name seconds
  while read -r _ name seconds; do
    phases+=("$(printf 'phase: %-12s %5d s  (ended this long after the tests began)' "$name" "$seconds")")
  done < <(grep '^side:' "$side_log")
  if ((status != 0)); then
    echo "The builds beside the tests failed; the end of $side_log:"
    tail -n 60 "$side_log"
    return "$status"
  fi
}

phase setup scripts/setup.sh
phase build main_build
start_side_builds
phase tests ctest --test-dir build --output-on-failure -j"$test_jobs" --timeout 600
phase side-builds wait_side_builds
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  phase tsan-tests ctest --test-dir build-tsan -L tsan --output-on-failure -j"$test_jobs"
FUZZ_SECONDS=30 phase fuzz scripts/fuzz.sh run
