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
phase_start=0
began=$SECONDS
report() {
  local status=$?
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

# The test build carries no debug information: nobody reads it here. It keeps -O2, at which g++'s
# warnings are checked as errors (at -O1 g++ 12 reports bounds it cannot see through). Release builds for
# users and benchmarks are configured by their own scripts.
build_flags=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG"
             -DKESTRANE_WERROR=ON)

main_build() {
  cmake -S . -B build "${build_flags[@]}" -DKESTRANE_BENCH=ON
  cmake --build build -j"$jobs"
}
tsan_build() {
  # Line tables only: a race report names its lines, and the build stays light.
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -g1 -DNDEBUG" \
    "-DCMAKE_C_FLAGS_RELEASE=-O2 -g1 -DNDEBUG" -DKESTRANE_WERROR=ON -DKESTRANE_SANITIZE=thread
  cmake --build build-tsan -j"$jobs" --target tsan_tests
}

phase setup scripts/setup.sh
phase build main_build
phase tests ctest --test-dir build --output-on-failure -j"$test_jobs" --timeout 600
phase tsan-build tsan_build
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$top/tests/tsan.supp" \
  phase tsan-tests ctest --test-dir build-tsan -L tsan --output-on-failure -j"$test_jobs"
# One clang build serves both the lock-rule check of every library and the fuzz targets.
FUZZ_SECONDS=30 phase clang-fuzz scripts/fuzz.sh
