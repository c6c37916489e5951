#!/usr/bin/env bash
# bench/packaging.sh -- packaging a product tree with zip::zip -9 against
# Info-ZIP zip -9 -r and tar piped into pigz -9, measured in the same run.
# Prints a table; the goals are targets, not tests.
#
#   time  zip::zip -9 / zip -9 -r   (goal <= 0.2 on 8 cores)
#   size  zip::zip -9 / zip -9 -r   (goal <= 1.01)
#
#   bench/packaging.sh [small|large|all]     (default: all)
# The trees are generated once under $BENCH_DIR (default /tmp/quarrion-bench-packaging):
# small is about 27 MB in 370 files, large about 1.5 GB in 20,000 files.
# QUARRION_THREADS sets zip::zip's thread count (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
shell=$root/build/bin/quarrionsh
work=${BENCH_DIR:-/tmp/quarrion-bench-packaging}
mkdir -p "$work"
unset DISPLAY
python=$(command -v /usr/bin/python3 || command -v python3)

seconds() { # command... : wall-clock seconds of one run
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

threads=${QUARRION_THREADS:-$(nproc)}
printf '%-6s %7s %9s %8s | %9s %9s %9s | %10s %10s | %6s %6s\n' \
  tree files MB threads "zip::zip" "zip -9 -r" "tar|pigz" "time ratio" "size ratio" goal-t goal-s

shapes=${1:-all}
[ "$shapes" = all ] && shapes="small large"
for shape in $shapes; do
  tree=$work/tree-$shape
  if [ ! -f "$tree.done" ]; then
    rm -rf "$tree"
    "$python" bench/packaging_tree.py "$tree" "$shape"
    touch "$tree.done"
  fi
  (cd "$tree" && find . -type f | sed 's|^\./||' | sort) > "$work/$shape.list"
  files=$(wc -l < "$work/$shape.list")
  mb=$(du -sm --apparent-size "$tree" | cut -f1)
  cat > "$work/$shape.tcl" <<TCL
cd {$tree}
set f [open {$work/$shape.list}]
set files [split [string trim [read \$f]] \n]
close \$f
zip::zip -9 {$work/$shape-q.zip} {*}\$files
TCL
  sync
  rm -f "$work/$shape-q.zip" "$work/$shape-i.zip" "$work/$shape.tgz"
  t_q=$(seconds "$shell" "$work/$shape.tcl")
  t_i=$(seconds bash -c "cd '$tree' && zip -q -9 -r '$work/$shape-i.zip' .")
  t_p=$(seconds bash -c "tar -C '$tree' -cf - . | pigz -9 > '$work/$shape.tgz'")
  s_q=$(stat -c %s "$work/$shape-q.zip")
  s_i=$(stat -c %s "$work/$shape-i.zip")
  unzip -tqq "$work/$shape-q.zip" >/dev/null || echo "warning: unzip -t failed on $shape-q.zip" >&2
  printf '%-6s %7d %9d %8d | %8ss %8ss %8ss | %10s %10s | %6s %6s\n' \
    "$shape" "$files" "$mb" "$threads" "$t_q" "$t_i" "$t_p" \
    "$(ratio "$t_q" "$t_i")" "$(ratio "$s_q" "$s_i")" "<=0.2" "<=1.01"
  rm -f "$work/$shape-q.zip" "$work/$shape-i.zip" "$work/$shape.tgz"
done
