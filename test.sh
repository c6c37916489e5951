#!/usr/bin/env bash
# Runs the whole test suite: builds (installing what the tests need), then ctest.
#   ./test.sh             the normal build in build/
#   ./test.sh --sanitize  the same tests on an address/undefined-sanitizer build in build-asan/
# The damage sweeps (label sweep) and the tests that take minutes (label scale) are
# left out: `cd build && ctest -L sweep` and `ctest -L scale` run them (.ci/run does).
set -euo pipefail
cd "$(dirname "$0")"
packaging/install-deps.sh test
dir=build; extra=()
if [ "${1:-}" = --sanitize ]; then
  dir=build-asan; extra=(-DSANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
fi
cmake -S . -B "$dir" "${extra[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
cd "$dir" && ctest --output-on-failure -j "$(nproc)" -LE 'sweep|scale'
