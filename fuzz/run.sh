#!/usr/bin/env bash
# fuzz/run.sh [SECONDS [TARGET...]]
# Builds the fuzz targets listed in fuzz/targets.txt with clang (libFuzzer,
# address and undefined-behaviour sanitizers) into build-fuzz/ and runs them
# for SECONDS in all (60 by default), FUZZ_JOBS at a time (2 by default):
# each target gets its share, SECONDS * FUZZ_JOBS / the number of targets
# (10 s at least), so adding a target does not lengthen a run.  Each runs on
# its own corpus in build-fuzz/<name>/corpus (kept between runs, seeded from
# the target's seed folder).  Without TARGET names every target runs.  Exits
# non-zero when a target finds something; its reproducer and log are left
# in build-fuzz/<name>/.  FUZZ_RUNS=n stops each target after n executions
# (for long runs: FUZZ_RUNS=10000000 fuzz/run.sh 86400 editor).
set -euo pipefail
cd "$(dirname "$0")/.."
# No fill of fresh allocations, a smaller quarantine and no periodic release
# of memory: the Tcl-level targets allocate channel buffers all the time, and
# this makes them two to three times faster.
export ASAN_OPTIONS=${ASAN_OPTIONS:-max_malloc_fill_size=0:quarantine_size_mb=32:allocator_release_to_os_interval_ms=-1}
seconds=${1:-60}
shift || true
jobs=${FUZZ_JOBS:-2}
mapfile -t all < <(awk '/^[a-z]/ {print $1}' fuzz/targets.txt)
targets=("${@:-${all[@]}}")
for name in "${targets[@]}"; do
  if ! awk -v n="$name" '$1 == n {found = 1} END {exit !found}' fuzz/targets.txt; then
    echo "fuzz/run.sh: no target \"$name\" in fuzz/targets.txt" >&2
    exit 2
  fi
done
share=$((seconds * jobs / ${#targets[@]}))
if [ "$share" -gt "$seconds" ]; then share=$seconds; fi
if [ "$share" -lt 10 ]; then share=10; fi

cmake -S fuzz -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]/#/fuzz_}" >/dev/null

# run NAME: one target for its share; its status is left in status.txt.
run() {
  local name=$1 max_len seeds status=0
  read -r max_len seeds < <(awk -v n="$name" '$1 == n {print $2, $3}' fuzz/targets.txt)
  local dir=build-fuzz/$name
  mkdir -p "$dir/corpus"
  rm -f "$dir/status.txt"
  cp -n fuzz/"$seeds"/* "$dir/corpus/" 2>/dev/null || true
  (cd "$dir" && "../bin/fuzz_$name" -max_total_time="$share" -max_len="$max_len" \
      -timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=1024 -print_final_stats=1 \
      ${FUZZ_RUNS:+-runs="$FUZZ_RUNS"} corpus </dev/null >log.txt 2>&1) || status=$?
  echo "$status" >"$dir/status.txt"
}

echo "fuzz/run.sh: ${#targets[@]} targets, ${share} s each, $jobs at a time"
running=0
for name in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run "$name" &
  running=$((running + 1))
done
wait || true

failed=()
for name in "${targets[@]}"; do
  dir=build-fuzz/$name
  echo "== $name"
  grep -E '^#[0-9]+ +DONE|^Done|^stat::(number_of_executed_units|peak_rss_mb)' "$dir/log.txt" || true
  if [ "$(cat "$dir/status.txt" 2>/dev/null || echo 1)" -ne 0 ]; then
    tail -n 40 "$dir/log.txt"
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz/run.sh: findings in: ${failed[*]} (see build-fuzz/<name>/)" >&2
  exit 1
fi
