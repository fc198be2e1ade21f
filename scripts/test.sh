#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite twice: a normal build with
# warnings as errors, and an AddressSanitizer + UndefinedBehaviorSanitizer build. Both run even
# when the first fails; the script prints both results and fails when either failed.
# Extra arguments go to ctest (for example --repeat until-fail:3).
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --if-missing || exit 1
jobs=$(nproc 2>/dev/null || echo 2)
run() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DMIRELATH_WERROR=ON "$@" &&
    cmake --build "$dir" -j"$jobs" &&
    ctest --test-dir "$dir" --output-on-failure -j"$jobs" "${ctest_args[@]}"
}
ctest_args=("$@")
run build -DCMAKE_BUILD_TYPE=RelWithDebInfo
normal=$?
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run build-asan -DCMAKE_BUILD_TYPE=Debug -DMIRELATH_SANITIZE=ON -DMIRELATH_BENCH=OFF
sanitized=$?
verdict() { [ "$1" -eq 0 ] && echo passed || echo "FAILED (status $1)"; }
echo "normal build: $(verdict $normal)"
echo "sanitizer build: $(verdict $sanitized)"
[ $normal -eq 0 ] && [ $sanitized -eq 0 ] || exit 1
echo "all tests passed (normal and sanitizer builds)"
