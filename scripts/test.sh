#!/usr/bin/env bash
# Sets up when needed (packages, configure, build) and runs the whole test suite.
# Under CI (CI=true) the suite runs a second time in the AddressSanitizer/UBSan build, the
# tests that run host threads a third time under ThreadSanitizer, and every libFuzzer target
# over its seeds and a fixed number of generated inputs (clang build).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)

run_suite() {
  local build_dir=$1
  ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 600
}

scripts/setup.sh
run_suite build

if [ "${CI:-}" = "true" ] || [ "${QUILLOMAT_SANITIZE_TESTS:-}" = "1" ]; then
  scripts/setup.sh --sanitize
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run_suite build-asan
fi

if [ "${CI:-}" = "true" ] || [ "${QUILLOMAT_TSAN_TESTS:-}" = "1" ]; then
  scripts/setup.sh --tsan
  # The tests that start threads carry the CTest label "threads" (tests/CMakeLists.txt).
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 900 -L threads
fi

if [ "${CI:-}" = "true" ] || [ "${QUILLOMAT_FUZZ_TESTS:-}" = "1" ]; then
  scripts/setup.sh --fuzz
  # The fuzz targets run under their own sanitizer options, not those of the suite above.
  env -u ASAN_OPTIONS -u UBSAN_OPTIONS \
    ctest --test-dir build-fuzz --output-on-failure -j "$jobs" --timeout 900 -L fuzz
fi
