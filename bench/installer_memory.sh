#!/usr/bin/env bash
# bench/installer_memory.sh -- the installer's own memory per installed
# file: products of many tiny files installed with --unattended (the
# wizard's engine, no display), the peak resident memory of the installer
# process alone (not of its unpacker), against Info-ZIP `unzip -qq` of the
# same payload measured in the same run.  Prints a table; the goal is a
# target, not a test.
#
#   per file   the growth of the installer's peak from the smaller product
#              to the larger, over the files between them (at 150,000
#              files the installer must stay within 120 MB); split into
#              what the installer holds before it installs anything (its
#              mounted archive and the configuration the main script
#              sets: the peak of `--help`) and what the installation adds
#              on top of that (goal well under 500 bytes)
#
#   bench/installer_memory.sh [SMALL LARGE]   (default: 10000 30000 files)
# The trees (a folder of 100 files per hundred, each a few bytes) and their
# installers are made once under $BENCH_DIR (default
# /tmp/quarrion-bench-memory).  Needs the build (./build.sh --no-run),
# python3 and unzip.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bin=$root/build
work=${BENCH_DIR:-/tmp/quarrion-bench-memory}
mkdir -p "$work"
unset DISPLAY
python=$(command -v /usr/bin/python3 || command -v python3)
small=${1:-10000} large=${2:-30000}

# prepare N: a tree of N tiny files and its installer.
prepare() {
  local n=$1 tree=$work/tree-$1
  if [ ! -f "$tree.done" ]; then
    rm -rf "$tree"
    "$python" - "$tree" "$n" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    d = os.path.join(root, "lib", "pkg%04d" % (i // 100))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "module_file_%06d.txt" % i), "w") as f:
        f.write("x%d\n" % i)
with open(os.path.join(root, "run"), "w") as f:
    f.write("#!/bin/sh\n")
os.chmod(os.path.join(root, "run"), 0o755)
PY
    touch "$tree.done"
  fi
  if [ ! -f "$work/$n-setup.done" ] || [ "$work/$n-setup" -ot "$bin/bin/quarrion-mkinstaller" ]; then
    "$bin/bin/quarrion-mkinstaller" --quiet --program run --output "$work/$n-setup" "$tree"
    touch "$work/$n-setup.done"
  fi
}

# peak COMMAND...: "bytes status": the peak resident memory of the
# command's own process (its children are not counted) and its exit status.
peak() {
  "$python" - "$@" <<'PY'
import os, subprocess, sys
p = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
_, status, usage = os.wait4(p.pid, 0)
print(usage.ru_maxrss * 1024, os.waitstatus_to_exitcode(status))
PY
}

# measure N: "installer-peak unzip-peak base-peak" of installing the
# product of N files; base-peak is that of the installer's --help.
measure() {
  local n=$1 dest=$work/$1-dest
  rm -rf "$dest" "$work/home" "$work/temp" "$work/unzip"
  mkdir -p "$work/home" "$work/temp"
  local inst zip base status
  read -r base status < <(HOME=$work/home TEMP=$work/temp peak "$work/$n-setup" --help)
  [ "$status" = 0 ] || { echo "$n: --help failed ($status)" >&2; exit 1; }
  read -r inst status < <(HOME=$work/home TEMP=$work/temp \
    peak "$work/$n-setup" --unattended --target "$dest")
  [ "$status" = 0 ] && [ -f "$dest/install.log" ] \
    || { echo "$n: the installation failed ($status)" >&2; exit 1; }
  # unzip says 1 when it strips the names' leading "/".
  read -r zip status < <(peak unzip -qq -o "$work/$n-setup" '/payload/*' -d "$work/unzip")
  [ "$status" -le 1 ] || { echo "$n: unzip failed ($status)" >&2; exit 1; }
  rm -rf "$dest" "$work/home" "$work/temp" "$work/unzip"
  echo "$inst $zip $base"
}

prepare "$small"
prepare "$large"
read -r inst_small zip_small base_small < <(measure "$small")
read -r inst_large zip_large base_large < <(measure "$large")
mb() { awk -v a="$1" 'BEGIN { printf "%.1f", a / 1048576 }'; }
printf '\n%7s | %14s %14s | %12s\n' files "installer peak" "before copying" "unzip -qq"
printf '%7d | %11s MB %11s MB | %9s MB\n' "$small" "$(mb "$inst_small")" "$(mb "$base_small")" "$(mb "$zip_small")"
printf '%7d | %11s MB %11s MB | %9s MB\n' "$large" "$(mb "$inst_large")" "$(mb "$base_large")" "$(mb "$zip_large")"
slope() { awk -v a="$1" -v b="$2" -v m="$small" -v n="$large" \
  'BEGIN { printf "%.0f", (b - a) / (n - m) }'; }
per_file=$(slope "$inst_small" "$inst_large")
base_file=$(slope "$base_small" "$base_large")
printf '\nper file: %s bytes, of which %s before copying (the mounted archive and the configuration)\n' \
  "$per_file" "$base_file"
printf 'and %s added by the installation (goal < 500); at 150,000 files about %s MB (goal <= 120 MB)\n' \
  "$((per_file - base_file))" "$(awk -v a="$inst_large" -v p="$per_file" -v n="$large" \
    'BEGIN { printf "%.0f", (a + p * (150000 - n)) / 1048576 }')"
