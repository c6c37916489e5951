#!/usr/bin/env bash
# bench/speed.sh -- the speed and memory table at every scale, against
# reference tools measured in the same run, on payloads built from real
# files under /usr (bench/usr_payload.py, fixed seed).  Prints one row per
# measurement with its goal beside it; the goals are targets, not tests.
#
#   unpacker      the unpacker alone (run as the installer runs it) on the
#                 real tree, against unzip -q, bsdtar -xf and cp -r, with all
#                 cores and with QUARRION_THREADS=2; then on the same bytes cut
#                 into 60,000 and 20,000 files
#   walk          the installer under Xvfb, "Siguiente >" to the completion
#                 page, against the unpacker alone on the same payload
#   start-up      a wrapped `puts hi` against tclsh8.6
#   builder       quarrion-mkinstaller on 30,000 and 60,000 tiny files (linear?)
#                 and on the real tree, zip::zip -9 on the real tree, against
#                 zip -9 -r and tar | pigz -9; peak memory of each
#
#   bench/speed.sh            full size: 20,001 files / 1.5 GB
#   BENCH_SCALE=4 bench/speed.sh   a quarter of every size (quicker)
#   BENCH_PART=unpacker bench/speed.sh   the unpacker's rows alone
# The unpacker runs both ways: its native copy (the default) and the
# chunked copy through channels (QUARRION_NATIVE_COPY=0), interleaved with
# the references.
# Work files go to $BENCH_DIR (default /tmp/quarrion-bench-speed); the
# payloads are built once and kept there.  The extraction runs are
# interleaved (unpacker, unzip, bsdtar, cp, twice; the best counts) and
# the load average is printed before each group of rows.  Needs the build,
# python3, zip, unzip, bsdtar, pigz, hyperfine, Xvfb, openbox and xdotool.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${QUARRION_BENCH_DISPLAY:-}" ]; then
  QUARRION_BENCH_DISPLAY=1 exec tests/gui/with-xvfb.sh --wm -- "$0" "$@"
fi
. bench/common.sh
work=${BENCH_DIR:-/tmp/quarrion-bench-speed}
scale=${BENCH_SCALE:-1}
mkdir -p "$work"
cores=$(nproc)

load() { printf '\n-- load average: %s (%d cores)\n' "$(cut -d' ' -f1-3 /proc/loadavg)" "$cores"; }
row() { # what, value, reference, ratio, goal
  printf '%-44s %12s  %-26s %8s  goal %s\n' "$@"
}

# payload NAME KIND FILES MB [SOURCE]: builds $work/NAME once.
payload() {
  local dir=$work/$1
  if [ ! -f "$dir.done" ]; then
    rm -rf "$dir"
    "$python" bench/usr_payload.py "$2" "$dir" "$3" "$4" ${5:+"$5"} > "$dir.info"
    printf '#!/bin/sh\n' > "$dir/run"
    chmod 755 "$dir/run"
    touch "$dir.done"
  fi
  read -r files bytes dirs < "$dir.info"
  printf '%s: %d files, %d MB, %d directories\n' "$1" "$files" $((bytes >> 20)) "$dirs"
}

# installer NAME: builds $work/NAME-setup with quarrion-mkinstaller (timed,
# "seconds peak-MB" in $work/NAME-build.txt) and the unpacker with its settings.
installer() {
  local name=$1 tree=$work/$1
  if [ ! -f "$work/$name-setup.done" ] || [ "$work/$name-setup" -ot "$bin/bin/quarrion-mkinstaller" ]; then
    rm -f "$work/$name-setup"
    measure env -u DISPLAY "$bin/bin/quarrion-mkinstaller" --quiet --program run \
      --output "$work/$name-setup" "$tree" > "$work/$name-build.txt"
    touch "$work/$name-setup.done"
  fi
  prepare_unpacker "$tree" "$work/$name-setup" "$work/$name"
}

# refzip NAME: zip -9 -r of the tree (timed once into $work/NAME-zip.txt).
refzip() {
  if [ ! -f "$work/$1-ref.zip" ]; then
    measure bash -c "cd '$work/$1' && zip -q -9 -r '$work/$1-ref.zip' ." > "$work/$1-zip.txt"
  fi
}

# extraction NAME GOAL [THREADS]: the unpacker against unzip -q, bsdtar -xf
# (both of the zip -9 -r archive) and cp -r, interleaved, best of two.
extraction() {
  local name=$1 goal=$2 threads=${3:-} dest=$work/$1-dest
  local t_u=inf t_s=inf t_z=inf t_b=inf t_c=inf t rss=0 rss_s=0 env=()
  [ -n "$threads" ] && env=(QUARRION_THREADS="$threads")
  cat "$work/$name-setup" "$work/$name-ref.zip" > /dev/null
  for _ in 1 2; do
    rm -rf "$dest" "$work/x"; sync
    read -r t rss < <(measure env -u DISPLAY "${env[@]}" QUARRION_DISPLAY="$DISPLAY" \
      "$work/$name-unpack" "$work/$name.ini")
    t_u=$(least "$t_u" "$t"); rm -rf "$dest"; sync
    read -r t rss_s < <(measure env -u DISPLAY "${env[@]}" QUARRION_DISPLAY="$DISPLAY" \
      QUARRION_NATIVE_COPY=0 "$work/$name-unpack" "$work/$name.ini")
    t_s=$(least "$t_s" "$t"); rm -rf "$dest"; sync
    read -r t _ < <(measure unzip -qq -o "$work/$name-ref.zip" -d "$work/x")
    t_z=$(least "$t_z" "$t"); rm -rf "$work/x"; mkdir -p "$work/x"; sync
    read -r t _ < <(measure bsdtar -xf "$work/$name-ref.zip" -C "$work/x")
    t_b=$(least "$t_b" "$t"); rm -rf "$work/x"; sync
    read -r t _ < <(measure cp -r "$work/$name" "$work/x")
    t_c=$(least "$t_c" "$t"); rm -rf "$work/x"; sync
  done
  local label="unpacker, $name${threads:+, QUARRION_THREADS=$threads}"
  row "$label" "${t_u}s" "unzip -q ${t_z}s" "$(ratio "$t_u" "$t_z")x" "$goal"
  row "  (references)" "" "bsdtar $(ratio "$t_b" "$t_z")x, cp -r $(ratio "$t_c" "$t_z")x" "" "of unzip"
  row "  unpacker peak memory" "${rss} MB" "" "" "<= 40 MB"
  row "  chunked copy (QUARRION_NATIVE_COPY=0)" "${t_s}s" "unzip -q ${t_z}s" \
    "$(ratio "$t_s" "$t_z")x" "(the script's copy, ${rss_s} MB)"
  unpack_time[$name${threads:+-$threads}]=$t_u
}
declare -A unpack_time

real_files=$((20001 / scale)) real_mb=$((1536 / scale))
cut_mb=$((240 / scale))
echo "== payloads (from /usr, seed fixed)"
payload real real "$real_files" "$real_mb"
payload cut60k cut $((60000 / scale)) "$cut_mb" "$work/real"
payload cut20k cut $((20000 / scale)) "$cut_mb" "$work/real"
[ "${BENCH_PART:-}" = unpacker ] || payload tiny60k cut $((60000 / scale)) $((30 / scale > 0 ? 30 / scale : 1)) "$work/real"
[ "${BENCH_PART:-}" = unpacker ] || payload tiny30k cut $((30000 / scale)) $((15 / scale > 0 ? 15 / scale : 1)) "$work/real"

echo; echo "== building the installers and the reference archives"
names="real cut60k cut20k tiny60k tiny30k"
[ "${BENCH_PART:-}" = unpacker ] && names="real cut60k cut20k"
for name in $names; do
  installer "$name"
  refzip "$name"
done

load
echo "== the unpacker"
extraction real "<= 0.35x unzip ($cores cores)"
extraction real "<= 0.7x unzip (2 threads)" 2
extraction cut60k "<= 0.5x unzip"
extraction cut20k "<= 0.5x unzip"
[ "${BENCH_PART:-}" = unpacker ] && exit 0

load
echo "== the installer: \"Siguiente >\" to the completion page"
for name in real cut60k; do
  if read -r t_walk rss_walk < <(walk_installer "$work/$name-setup"); then
    row "Siguiente > to completion, $name" "${t_walk}s" "unpacker ${unpack_time[$name]}s" \
      "$(ratio "$t_walk" "${unpack_time[$name]}")x" "<= 1.1x the unpacker"
    row "  installer peak memory" "${rss_walk} MB" "" "" "<= 40 MB"
  else
    row "Siguiente > to completion, $name" "failed" "" "" ""
  fi
done

load
echo "== start-up"
printf 'puts hi\n' > "$work/hi.tcl"
(cd "$work" && env -u DISPLAY "$bin/bin/quarrion" -x "$work/hi" hi.tcl >/dev/null)
# Text-only, as a wrapped script without windows runs; the two run
# alternately, 200 times each, and their medians are compared.
read -r -d '' t_hi t_tcl < <(env -u DISPLAY "$python" "$root/bench/startup.py" 200 "$work/hi" \
  "tclsh8.6 $work/hi.tcl" | awk '{ print $1 }') || true
row "start-up, wrapped puts hi" "$(printf %.2f "$t_hi") ms" "tclsh8.6 $(printf %.2f "$t_tcl") ms" \
  "$(ratio "$t_hi" "$t_tcl")x" "<= 1.2x tclsh"

load
echo "== building"
for name in tiny30k tiny60k real; do
  read -r t_b rss_b < "$work/$name-build.txt"
  read -r t_z _ < "$work/$name-zip.txt"
  row "installer builder, $name" "${t_b}s" "zip -9 -r ${t_z}s" "$(ratio "$t_b" "$t_z")x" \
    "<= 0.2x zip -9 -r; linear"
  row "  builder peak memory" "${rss_b} MB" "" "" "<= 40 MB, flat in file count"
done
read -r t30 _ < "$work/tiny30k-build.txt"
read -r t60 _ < "$work/tiny60k-build.txt"
row "  builder 60,000 / 30,000 tiny files" "$(ratio "$t60" "$t30")x" "" "" "about 2 (linear)"
(cd "$work/real" && find . -type f | sed 's|^\./||' | sort) > "$work/real.list"
cat > "$work/zipzip.tcl" <<TCL
cd {$work/real}
set f [open {$work/real.list}]
set files [split [string trim [read \$f]] \n]
close \$f
zip::zip -9 {$work/real-q.zip} {*}\$files
TCL
rm -f "$work/real-q.zip" "$work/real.tgz"
read -r t_q rss_q < <(measure env -u DISPLAY "$bin/bin/quarrionsh" "$work/zipzip.tcl")
read -r t_p _ < <(measure bash -c "tar -C '$work/real' -cf - . | pigz -9 > '$work/real.tgz'")
read -r t_z _ < "$work/real-zip.txt"
s_q=$(stat -c %s "$work/real-q.zip") s_z=$(stat -c %s "$work/real-ref.zip")
s_b=$(stat -c %s "$work/real-setup")
row "zip::zip -9, real" "${t_q}s" "tar | pigz -9 ${t_p}s" "$(ratio "$t_q" "$t_p")x" "<= 1.0x tar | pigz -9"
row "  (zip -9 -r)" "${t_z}s" "" "$(ratio "$t_q" "$t_z")x" "of zip -9 -r"
row "  size zip::zip -9 / zip -9 -r" "" "" "$(ratio "$s_q" "$s_z")x" "<= 1.0x"
row "  zip::zip peak memory" "${rss_q} MB" "" "" "<= 40 MB"
read -r t_b _ < "$work/real-build.txt"
row "installer builder, real" "${t_b}s" "tar | pigz -9 ${t_p}s" "$(ratio "$t_b" "$t_p")x" \
  "<= 1.0x tar | pigz -9"
row "  size installer / zip -9 -r" "" "" "$(ratio "$s_b" "$s_z")x" "<= 1.0x (with the stub)"
rm -f "$work/real-q.zip" "$work/real.tgz"
