#!/usr/bin/env bash
# Fresh Debian 12 machine -> installed dependencies, a warnings-as-errors build, and every test.
# A second build under ThreadSanitizer runs the tests labelled tsan; a third, of the libraries only, lets
# clang check the lock rules (-Wthread-safety) as errors; a fourth runs every fuzz target for 30 s on its corpus
# under ASan and UBSan (a longer FUZZ_SECONDS explores further).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc)

scripts/setup.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRANE_WERROR=ON -DKESTRANE_BENCH=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRANE_WERROR=ON -DKESTRANE_SANITIZE=thread
cmake --build build-tsan -j"$jobs" --target tsan_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$top/tests/tsan.supp" ctest --test-dir build-tsan -L tsan --output-on-failure -j"$jobs"

CC=clang CXX=clang++ cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRANE_WERROR=ON -DKESTRANE_TESTS=OFF
cmake --build build-clang -j"$jobs" --target kcore kplatform kdevices kprinting kserver kshell

FUZZ_SECONDS=30 scripts/fuzz.sh
