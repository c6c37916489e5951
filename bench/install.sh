#!/usr/bin/env bash
# bench/install.sh -- the install engine against reference tools, measured
# in the same run.  Prints tables; the goals are targets, not tests.
#
#   unpacker   the unpacker alone, run as the installer runs it (its
#              settings in unpack.ini, its output on a pipe, the display
#              in QUARRION_DISPLAY), copying the
#              payload out of an installer built by quarrion-mkinstaller,
#              against Info-ZIP `unzip -q` of the same deflated entries and
#              `cp -r` of the unpacked tree          (goal <= 1.0 x unzip)
#   memory     peak resident memory of the unpacker and of the installer
#              (goal <= 40 MB each on the large payload, <= 120 MB each
#              on files150k)
#   walk       the installer under Xvfb, from "Siguiente >" on the
#              destination page to the completion page
#
#   bench/install.sh [demo|large|files150k|all]   (default: all: demo, large)
# demo is the demo product (27 MB, 372 files); large is about 1.5 GB in
# 20,000 files and files150k about 300 MB in 150,000 files
# (bench/packaging_tree.py), generated once under $BENCH_DIR (default
# /tmp/quarrion-bench-install) with their installers.  Everything runs on
# an Xvfb display of its own.  Needs the build (./build.sh --no-run),
# python3, unzip, Xvfb, openbox and xdotool.
set -euo pipefail
cd "$(dirname "$0")/.."
# Everything runs on a display of its own, as an installation does.
if [ -z "${QUARRION_BENCH_DISPLAY:-}" ]; then
  QUARRION_BENCH_DISPLAY=1 exec tests/gui/with-xvfb.sh --wm -- "$0" "$@"
fi
. bench/common.sh
work=${BENCH_DIR:-/tmp/quarrion-bench-install}
mkdir -p "$work"


# prepare NAME: the tree, its installer, the unpacker and its settings.
prepare() {
  local name=$1 tree
  if [ "$name" = demo ]; then
    tree=$bin/demo/NorvaleSkyvane-0.6.1
    program=NorvaleSkyvane
  else
    tree=$work/tree-$name
    program=run
    if [ ! -f "$tree.done" ]; then
      rm -rf "$tree"
      "$python" bench/packaging_tree.py "$tree" "$name"
      printf '#!/bin/sh\n' > "$tree/run"; chmod 755 "$tree/run"
      touch "$tree.done"
    fi
  fi
  if [ ! -f "$work/$name-setup.done" ] || [ "$work/$name-setup" -ot "$bin/bin/quarrion-mkinstaller" ]; then
    env -u DISPLAY "$bin/bin/quarrion-mkinstaller" --quiet --program "$program" \
      --output "$work/$name-setup" "$tree"
    touch "$work/$name-setup.done"
  fi
  prepare_unpacker "$tree" "$work/$name-setup" "$work/$name"
  tree_of[$name]=$tree
}

declare -A tree_of
# The memory goal of each payload, in MB.
rss_goal() { [ "$1" = files150k ] && echo 120 || echo 40; }
payloads=${1:-all}
[ "$payloads" = all ] && payloads="demo large"
for name in $payloads; do prepare "$name"; done

printf '\n%-9s %6s %7s | %9s %9s %9s | %9s %9s | %5s | %12s %7s\n' \
  payload files MB unpacker "unzip -q" "cp -r" "/unzip" "/cp -r" goal "unpacker RSS" goal
for name in $payloads; do
  tree=${tree_of[$name]}
  files=$(find "$tree" -type f | wc -l)
  mb=$(du -sm --apparent-size "$tree" | cut -f1)
  dest=$work/$name-dest
  # Each of the three runs twice, in turn, after the inputs have been read
  # once; the best time counts.
  cat "$work/$name-setup" > /dev/null
  t_unpack=inf t_unzip=inf t_cp=inf
  for _ in 1 2; do
    rm -rf "$dest" "$work/$name-unzip" "$work/$name-cp"; sync
    read -r t rss_unpack < <(measure env -u DISPLAY QUARRION_DISPLAY="$DISPLAY" \
      "$work/$name-unpack" "$work/$name.ini")
    t_unpack=$(least "$t_unpack" "$t")
    rm -rf "$dest"; sync
    read -r t _ < <(measure sh -c "unzip -qq -o '$work/$name-setup' '/payload/*' -d '$work/$name-unzip' || [ \$? = 1 ]")
    t_unzip=$(least "$t_unzip" "$t")
    rm -rf "$work/$name-unzip"; sync
    read -r t _ < <(measure cp -r "$tree" "$work/$name-cp")
    t_cp=$(least "$t_cp" "$t")
  done
  rm -rf "$work/$name-cp" "$dest"
  printf '%-9s %6d %7d | %8ss %8ss %8ss | %9s %9s | %5s | %9s MB %4s MB\n' "$name" "$files" \
    "$mb" "$t_unpack" "$t_unzip" "$t_cp" "$(ratio "$t_unpack" "$t_unzip")" \
    "$(ratio "$t_unpack" "$t_cp")" "<=1.0" "$rss_unpack" "<=$(rss_goal "$name")"
done

# The installer walked under Xvfb: the time from "Siguiente >" to the
# completion page, and its peak memory (VmHWM) read there.
printf '\n%-9s | %12s | %13s %7s\n' payload "Next->done" "installer RSS" goal
for name in $payloads; do
  walk_installer "$work/$name-setup" > "$work/$name-walk.txt"
  read -r t_walk rss_installer < "$work/$name-walk.txt"
  t_walk=${t_walk}s
  printf '%-9s | %12s | %10s MB %4s MB\n' "$name" "$t_walk" "$rss_installer" "<=$(rss_goal "$name")"
done
