#!/usr/bin/env bash
# fuzz/run.sh [SECONDS [TARGET...]]
# Builds the fuzz targets listed in fuzz/targets.txt with clang (libFuzzer,
# address and undefined-behaviour sanitizers) into build-fuzz/ and runs each
# for the given time (60 s by default), one after the other, on its own
# corpus in build-fuzz/<name>/corpus (kept between runs, seeded from the
# target's seed folder).  Without TARGET names every target runs.  Exits
# non-zero when a target finds something; its reproducer and log are left in
# build-fuzz/<name>/.  FUZZ_RUNS=n stops each target after n executions
# (for long runs: FUZZ_RUNS=10000000 fuzz/run.sh 86400 editor).
set -euo pipefail
cd "$(dirname "$0")/.."
# No fill of fresh allocations, a smaller quarantine and no periodic release
# of memory: the Tcl-level targets allocate channel buffers all the time, and
# this makes them two to three times faster.
export ASAN_OPTIONS=${ASAN_OPTIONS:-max_malloc_fill_size=0:quarantine_size_mb=32:allocator_release_to_os_interval_ms=-1}
seconds=${1:-60}
shift || true
mapfile -t all < <(awk '/^[a-z]/ {print $1}' fuzz/targets.txt)
targets=("${@:-${all[@]}}")

cmake -S fuzz -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]/#/fuzz_}" >/dev/null

failed=()
for name in "${targets[@]}"; do
  read -r max_len seeds < <(awk -v n="$name" '$1 == n {print $2, $3}' fuzz/targets.txt)
  if [ -z "${max_len:-}" ]; then
    echo "fuzz/run.sh: no target \"$name\" in fuzz/targets.txt" >&2
    exit 2
  fi
  dir=build-fuzz/$name
  mkdir -p "$dir/corpus"
  cp -n fuzz/"$seeds"/* "$dir/corpus/" 2>/dev/null || true
  echo "== $name: ${seconds} s"
  status=0
  (cd "$dir" && "../bin/fuzz_$name" -max_total_time="$seconds" -max_len="$max_len" \
      -timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=1024 -print_final_stats=1 \
      ${FUZZ_RUNS:+-runs="$FUZZ_RUNS"} corpus >log.txt 2>&1) || status=$?
  grep -E '^#[0-9]+ +DONE|^Done|^stat::(number_of_executed_units|peak_rss_mb)' "$dir/log.txt" || true
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$dir/log.txt"
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz/run.sh: findings in: ${failed[*]} (see build-fuzz/<name>/)" >&2
  exit 1
fi
