#!/usr/bin/env bash
# bench/runtime.sh -- start-up, mount and read speed of the runtime, and its
# sizes, against reference tools measured in the same run.  Prints a table;
# the goals are targets, not tests.
#
#   start-up   quarrionsh running an empty script vs Debian's tclsh, run
#              alternately, medians (goal <= 1.2), with the load average
#   mount      zvfs::mount of an archive of 20,000 entries            (goal <= 30 ms)
#   read       a 200 MB deflated entry through the archive file system
#              vs unzip -p of it                                      (goal <= 1.1)
#   sizes      the stripped stub (goal <= 3.5 MB), blank.zip (goal <= 1.5 MB)
#   integrity  what checking the program's file costs at start: quarrionsh
#              against a copy of it without a sealed record, run alternately
#              (median of the paired differences, goal <= 1 ms; the reference
#              column is the unsealed copy's median start), and the check's
#              own time, the first call of quarrion::verify in a fresh process
#              (the same routine the stub runs first thing)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/bin
work=${BENCH_DIR:-/tmp/quarrion-bench-runtime}
mkdir -p "$work"
unset DISPLAY

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# mean seconds of a command over runs (hyperfine)
mean() {
  hyperfine --warmup 3 --runs "$1" --export-json "$work/h.json" -N "$2" >/dev/null 2>&1
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' "$work/h.json"
}

: > "$work/empty.tcl"
read -r -d '' q_start t_start < <(python3 bench/startup.py 200 "$bin/quarrionsh $work/empty.tcl" \
  "tclsh8.6 $work/empty.tcl" | awk '{ print $1 / 1000 }') || true
start_load=$(cut -d' ' -f1-3 /proc/loadavg)

# 20,000 small entries.
if [ ! -f "$work/many.zip" ]; then
  python3 - "$work/many.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(20000):
        z.writestr(f"pkg/dir{i // 500:03d}/file{i:05d}.txt", f"entry {i}\n" * 4)
PY
fi
cat > "$work/mount.tcl" <<TCL
set best 1e9
for {set i 0} {\$i < 10} {incr i} {
    set us [lindex [time {zvfs::mount $work/many.zip /many}] 0]
    zvfs::unmount $work/many.zip
    if {\$us < \$best} {set best \$us}
}
puts [expr {\$best / 1000.0}]
TCL
mount_ms=$("$bin/quarrionsh" "$work/mount.tcl")

# A 200 MB entry of mixed text and binary data, deflated by Info-ZIP.
if [ ! -f "$work/big.zip" ]; then
  python3 - "$work/big.bin" <<'PY'
import random, sys
rng = random.Random(7)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(4000)]
with open(sys.argv[1], "wb") as f:
    written = 0
    while written < 200 * 1024 * 1024:
        if rng.random() < 0.7:
            chunk = b" ".join(rng.choice(words) for _ in range(2000)) + b"\n"
        else:
            chunk = rng.randbytes(16384)
        f.write(chunk)
        written += len(chunk)
PY
  (cd "$work" && zip -q -6 big.zip big.bin && rm big.bin)
fi
cat > "$work/read.tcl" <<TCL
zvfs::mount $work/big.zip /big
set in [open /big/big.bin]
set out [open /dev/null w]
fconfigure \$in -translation binary -buffersize 65536
fconfigure \$out -translation binary -buffersize 65536
fcopy \$in \$out
close \$in
close \$out
TCL
q_read=$(mean 5 "$bin/quarrionsh $work/read.tcl")
u_read=$(mean 5 "sh -c 'unzip -p $work/big.zip > /dev/null'")

# The integrity check.  The unsealed copy's record entry is renamed (in its
# local header and its directory record), so the stub finds no record.
python3 - "$bin/quarrionsh" "$work/unsealed" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
size, offset = struct.unpack("<II", data[-10:-2])
stub = struct.unpack("<I", data[offset + 42:offset + 46])[0]
for name_at in (stub + 30, offset + 46):
    assert data[name_at:name_at + 23] == b"_quarrion_integrity.txt"
    data[name_at] = ord("X")
open(sys.argv[2], "wb").write(data)
PY
chmod +x "$work/unsealed"
# Alternate runs of the two, 300 pairs: the median of the paired differences
# is steadier than two separate means on a busy machine.
read -r sealed_start unsealed_start check_delay < <(python3 - "$bin/quarrionsh" \
    "$work/unsealed" "$work/empty.tcl" <<'PY'
import os, statistics, subprocess, sys, time
sealed, unsealed, script = sys.argv[1:4]
env = dict(os.environ)
def run(program):
    start = time.perf_counter()
    subprocess.run([program, script], env=env, check=True)
    return time.perf_counter() - start
for _ in range(5):
    run(sealed), run(unsealed)
a, b = [], []
for i in range(300):
    pair = (run(sealed), run(unsealed)) if i % 2 else tuple(reversed((run(unsealed), run(sealed))))
    a.append(pair[0])
    b.append(pair[1])
print(statistics.median(a), statistics.median(b),
      statistics.median(x - y for x, y in zip(a, b)))
PY
)
echo 'set t [clock microseconds]; quarrion::verify; puts [expr {[clock microseconds] - $t}]' \
  > "$work/verify.tcl"
check_us=$(for _ in $(seq 21); do "$bin/quarrionsh" "$work/verify.tcl"; done | sort -n | sed -n 11p)

stub=$(stat -c %s "$bin/quarrion-runtime")
blank=$(stat -c %s "$bin/blank.zip")

printf 'load average at the start-up row: %s\n' "$start_load"
printf '%-34s %14s %14s %8s %8s\n' measure quarrion reference ratio goal
printf '%-34s %12.1fms %12.1fms %8s %8s\n' "start-up (empty script, vs tclsh)" \
  "$(awk -v s="$q_start" 'BEGIN{print s*1000}')" "$(awk -v s="$t_start" 'BEGIN{print s*1000}')" \
  "$(ratio "$q_start" "$t_start")" "<=1.2"
printf '%-34s %12.1fms %14s %8s %8s\n' "mount 20,000 entries" "$mount_ms" - - "<=30ms"
printf '%-34s %13.2fs %13.2fs %8s %8s\n' "read 200 MB deflated (vs unzip -p)" "$q_read" "$u_read" \
  "$(ratio "$q_read" "$u_read")" "<=1.1"
printf '%-34s %12.2fMB %14s %8s %8s\n' "stripped stub" "$(ratio "$stub" 1048576)" - - "<=3.5MB"
printf '%-34s %12.2fMB %14s %8s %8s\n' "blank.zip" "$(ratio "$blank" 1048576)" - - "<=1.5MB"
printf '%-34s %12.2fms %12.1fms %8s %8s\n' "integrity check at start (vs none)" \
  "$(awk -v d="$check_delay" 'BEGIN{print d*1000}')" \
  "$(awk -v s="$unsealed_start" 'BEGIN{print s*1000}')" - "<=1ms"
printf '%-34s %12.2fms %14s %8s %8s\n' "integrity check itself (CPU)" \
  "$(awk -v u="$check_us" 'BEGIN{print u/1000}')" - - "-"
