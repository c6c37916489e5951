#!/usr/bin/env bash
# bench/unattended.sh -- an installation from a script (the installer's
# --unattended, no display) against the unpacker alone and Info-ZIP
# `unzip -q` of the same archive's payload, measured in the same run.
# Prints a table; the goals are targets, not tests.
#
#   unattended  the whole installer run: start, checks, unpacker, install.log,
#               the install record, the uninstaller       (goal <= 1.0 x unzip)
#   copy        the part of it from the first progress line to 100%, against
#               the unpacker alone, run as the installer runs it (its
#               settings in unpack.ini, its output on a pipe): with no
#               window to update the copy costs no more than the
#               unpacker                                  (goal <= 1.0 x unpacker)
#
#   bench/unattended.sh [demo|large|all]       (default: all)
# demo is the demo product (27 MB, 372 files); large is about 1.5 GB in
# 20,000 files (bench/packaging_tree.py), generated once under $BENCH_DIR
# (default /tmp/quarrion-bench-install, shared with bench/install.sh) with
# its installer.  Needs the build (./build.sh --no-run), python3 and unzip;
# no display.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
work=${BENCH_DIR:-/tmp/quarrion-bench-install}
mkdir -p "$work"
unset DISPLAY

# timed SETUP DEST: runs an installation as a script makes it, into a new
# folder, with a home and a temporary folder of its own, and prints
# "seconds copy-seconds exit-status": the whole run, and the time from its
# first progress line on standard error to its line "100%".
timed() {
  HOME=$work/home TEMP=$work/temp "$python" - "$@" <<'PY'
import re, subprocess, sys, time
start = time.monotonic()
first = last = None
with subprocess.Popen([sys.argv[1], "--unattended", "--target", sys.argv[2]],
                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                      stderr=subprocess.PIPE) as p:
    for line in p.stderr:
        if re.fullmatch(rb"\d+%\n", line):
            now = time.monotonic()
            first = first or now
            if line == b"100%\n":
                last = now
status = p.wait()
elapsed = time.monotonic() - start
copy = (last - first) if first and last else float("nan")
print(f"{elapsed:.3f} {copy:.3f} {status}")
PY
}
seconds() { # command... : wall-clock seconds of one run, its output dropped
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

# prepare NAME: the tree and its installer (the demo's is the build's own).
prepare() {
  local name=$1 tree
  if [ "$name" = demo ]; then
    tree=$bin/demo/NorvaleSkyvane-0.6.1
    setup_of[$name]=$bin/dist/NorvaleSkyvane-0.6.1-setup
  else
    tree=$work/tree-large
    if [ ! -f "$tree.done" ]; then
      rm -rf "$tree"
      "$python" bench/packaging_tree.py "$tree" large
      printf '#!/bin/sh\n' > "$tree/run"; chmod 755 "$tree/run"
      touch "$tree.done"
    fi
    if [ ! -f "$work/$name-setup.done" ] || [ "$work/$name-setup" -ot "$bin/bin/quarrion-mkinstaller" ]; then
      "$bin/bin/quarrion-mkinstaller" --quiet --program run --output "$work/$name-setup" "$tree"
      touch "$work/$name-setup.done"
    fi
    setup_of[$name]=$work/$name-setup
  fi
  tree_of[$name]=$tree
  # The unpacker alone, with the settings the installer would give it.
  prepare_unpacker "$tree" "${setup_of[$name]}" "$work/$name-alone"
}

declare -A tree_of setup_of
payloads=${1:-all}
[ "$payloads" = all ] && payloads="demo large"
for name in $payloads; do prepare "$name"; done

printf '\n%-6s %6s %7s | %11s %9s %9s | %9s | %7s %5s | %9s %5s\n' \
  payload files MB unattended "its copy" unpacker "unzip -q" "/unzip" goal "copy/unp" goal
for name in $payloads; do
  tree=${tree_of[$name]} setup=${setup_of[$name]}
  files=$(find "$tree" -type f | wc -l)
  mb=$(du -sm --apparent-size "$tree" | cut -f1)
  dest=$work/$name-unattended unzipped=$work/$name-unzip alone=$work/$name-alone-dest
  # The three run three times, in turn, after the installer has been read
  # once; the best time of each counts.
  cat "$setup" > /dev/null
  t_inst=inf t_copy=inf t_unpack=inf t_unzip=inf
  for _ in 1 2 3; do
    rm -rf "$dest" "$unzipped" "$alone" "$work/home" "$work/temp"
    mkdir -p "$work/home" "$work/temp"
    sync
    read -r t copy status < <(timed "$setup" "$dest")
    [ "$status" = 0 ] && [ -f "$dest/install.log" ] \
      || { echo "$name: the installation failed ($status)" >&2; exit 1; }
    t_inst=$(least "$t_inst" "$t") t_copy=$(least "$t_copy" "$copy")
    rm -rf "$dest"; sync
    t=$(seconds "$work/$name-alone-unpack" "$work/$name-alone.ini")
    [ -d "$alone" ] || { echo "$name: the unpacker alone failed" >&2; exit 1; }
    t_unpack=$(least "$t_unpack" "$t")
    rm -rf "$alone"; sync
    t=$(seconds unzip -qq -o "$setup" '/payload/*' -d "$unzipped")
    t_unzip=$(least "$t_unzip" "$t")
  done
  rm -rf "$dest" "$unzipped" "$alone" "$work/home" "$work/temp"
  printf '%-6s %6d %7d | %10ss %8ss %8ss | %8ss | %7s %5s | %9s %5s\n' "$name" "$files" "$mb" \
    "$t_inst" "$t_copy" "$t_unpack" "$t_unzip" "$(ratio "$t_inst" "$t_unzip")" "<=1.0" \
    "$(ratio "$t_copy" "$t_unpack")" "<=1.0"
done
