#!/usr/bin/env bash
# bench/zlib_fcopy.sh -- throughput of `zlib fcopy -level 9` against gzip -9
# on the same 200 MB input, both single-threaded, measured in the same run.
# Prints a table; the goal is a target, not a test.
#
#   time  zlib fcopy / gzip -9   (goal <= 1.05)
#
# The input (text, structured binary and random bytes, generated once) lives
# under $BENCH_DIR (default /tmp/quarrion-bench-fcopy).
set -euo pipefail
cd "$(dirname "$0")/.."
shell=$(pwd)/build/bin/quarrionsh
work=${BENCH_DIR:-/tmp/quarrion-bench-fcopy}
mkdir -p "$work"
unset DISPLAY
python=$(command -v /usr/bin/python3 || command -v python3)

if [ ! -f "$work/input.done" ]; then
  "$python" - "$work/input" <<'PY'
import random, sys
sys.path.insert(0, "bench")
from packaging_tree import line_pool, text, structured
rng = random.Random(200)
pool = line_pool(rng)
with open(sys.argv[1], "wb") as f:
    for i in range(50):  # 50 slices of 4 MiB: 3 text, 1 structured, 1 random in 5
        kind = i % 5
        size = 4 << 20
        f.write(text(rng, pool, size) if kind < 3 else
                structured(rng, size) if kind == 3 else rng.randbytes(size))
PY
  touch "$work/input.done"
fi
cat > "$work/fcopy.tcl" <<TCL
set in [open {$work/input} rb]
set out [open {$work/out.deflate} wb]
zlib fcopy -level 9 \$in \$out
close \$in
close \$out
TCL

hyperfine --warmup 1 --runs 3 --export-json "$work/h.json" \
  "$shell $work/fcopy.tcl" "gzip -9 -c $work/input > $work/out.gz" >/dev/null
read -r t_fcopy t_gzip < <("$python" -c '
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print(r[0]["mean"], r[1]["mean"])' "$work/h.json")
s_fcopy=$(stat -c %s "$work/out.deflate")
s_gzip=$(gzip -9 -c "$work/input" | wc -c)
mb=$(( $(stat -c %s "$work/input") >> 20 ))
printf '%-12s %8s | %10s %10s | %10s %10s | %5s\n' input MB "zlib fcopy" "gzip -9" "time ratio" "size ratio" goal
printf '%-12s %8d | %9.3fs %9.3fs | %10s %10s | %5s\n' mixed "$mb" "$t_fcopy" "$t_gzip" \
  "$(awk -v a="$t_fcopy" -v b="$t_gzip" 'BEGIN { printf "%.3f", a / b }')" \
  "$(awk -v a="$s_fcopy" -v b="$s_gzip" 'BEGIN { printf "%.3f", a / b }')" "<=1.05"
rm -f "$work/out.deflate" "$work/out.gz"
