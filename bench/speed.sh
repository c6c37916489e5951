#!/usr/bin/env bash
# bench/speed.sh -- the speed and memory table at every scale, against
# reference tools measured in the same run, on payloads built from real
# files under /usr (bench/usr_payload.py, fixed seed).  Prints one row per
# measurement with its goal beside it; the goals are targets, not tests.
#
#   unpacker      the unpacker alone (run as the installer runs it, on the
#                 settings the installer itself writes for an unattended
#                 install: bench/prepare_unpacker.tcl) on the
#                 real tree, against unzip -q, bsdtar -xf and cp -r, with all
#                 cores and with QUARRION_THREADS=2; then on the same bytes cut
#                 into 60,000 and 20,000 files
#   walk          the installer under Xvfb, "Siguiente >" to the completion
#                 page, against the unpacker alone on the same payload (the
#                 two in turn, best of two each)
#   start-up      a wrapped `puts hi` against tclsh8.6
#   builder       quarrion-mkinstaller and zip::zip -9 on 30,000 and 60,000
#                 tiny files (linear?) and on the real tree, with all cores
#                 and with QUARRION_THREADS=2, against zip -9 -r and
#                 tar | pigz -9 (interleaved, best of two); peak memory and
#                 size of each
#
#   bench/speed.sh            full size: 20,001 files / 1.5 GB
#   BENCH_SCALE=4 bench/speed.sh   a quarter of every size (quicker)
#   bench/speed.sh building   only the builder's rows (any of unpacker,
#                 walk, start-up, building; default all)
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

groups=${*:-unpacker walk start-up building}
wants() { [[ " $groups " == *" $1 "* ]]; }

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
! wants building || payload tiny60k cut $((60000 / scale)) $((30 / scale > 0 ? 30 / scale : 1)) "$work/real"
! wants building || payload tiny30k cut $((30000 / scale)) $((15 / scale > 0 ? 15 / scale : 1)) "$work/real"

if wants unpacker || wants walk; then
  echo; echo "== building the installers and the reference archives"
  for name in real cut60k cut20k; do
    installer "$name"
    refzip "$name"
  done
fi

if wants unpacker; then
load
echo "== the unpacker"
extraction real "<= 0.35x unzip ($cores cores)"
extraction real "<= 0.7x unzip (2 threads)" 2
extraction cut60k "<= 0.5x unzip"
extraction cut20k "<= 0.5x unzip"
fi

if wants walk; then
load
echo "== the installer: \"Siguiente >\" to the completion page"
# The walk and the unpacker alone on the same payload run in turn, twice;
# the best of each counts.
for name in real cut60k; do
  t_walk=inf t_alone=inf rss_walk=0 failed=
  for _ in 1 2; do
    rm -rf "$work/$name-dest"; sync
    read -r t _ < <(measure env -u DISPLAY QUARRION_DISPLAY="$DISPLAY" \
      "$work/$name-unpack" "$work/$name.ini")
    t_alone=$(least "$t_alone" "$t"); rm -rf "$work/$name-dest"; sync
    if read -r t rss < <(walk_installer "$work/$name-setup"); then
      t_walk=$(least "$t_walk" "$t"); rss_walk=$(awk -v a="$rss_walk" -v b="$rss" 'BEGIN { print (b > a) ? b : a }')
    else
      failed=1
    fi
  done
  if [ -z "$failed" ]; then
    row "Siguiente > to completion, $name" "${t_walk}s" "unpacker ${t_alone}s" \
      "$(ratio "$t_walk" "$t_alone")x" "<= 1.1x the unpacker"
    row "  installer peak memory" "${rss_walk} MB" "" "" "<= 40 MB"
  else
    row "Siguiente > to completion, $name" "failed" "" "" ""
  fi
done
fi

if wants start-up; then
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

fi

# building NAME: the builder and zip::zip -9 (all cores, then 2 threads),
# zip -9 -r and tar | pigz -9 (all cores, then 2) on the tree, interleaved, best of two; sets
# t_<what> (seconds), m_<what> (peak MB) and s_<what> (bytes) for what in
# build, build2, zipzip, zipzip2, zip, pigz, pigz2 (pigz -p 2).
building() {
  local name=$1 tree=$work/$1 t m what
  (cd "$tree" && find . -type f | sed 's|^\./||' | sort) > "$work/$name.list"
  cat > "$work/zipzip.tcl" <<TCL
cd {$tree}
set f [open {$work/$name.list}]
set files [split [string trim [read \$f]] \n]
close \$f
zip::zip -9 [lindex \$argv 0] {*}\$files
TCL
  for what in build build2 zipzip zipzip2 zip pigz pigz2; do
    eval "t_$what=inf m_$what=0"
  done
  for _ in 1 2; do
    for what in build build2 zipzip zipzip2 zip pigz pigz2; do
      local out=$work/$name-out.$what env=()
      case $what in *2) env=(QUARRION_THREADS=2) ;; esac
      rm -f "$out"; sync
      case $what in
        build*) read -r t m < <(measure env -u DISPLAY "${env[@]}" \
                  "$bin/bin/quarrion-mkinstaller" --quiet --program run --output "$out" "$tree") ;;
        zipzip*) read -r t m < <(measure env -u DISPLAY "${env[@]}" \
                  "$bin/bin/quarrionsh" "$work/zipzip.tcl" "$out") ;;
        zip) read -r t m < <(measure bash -c "cd '$tree' && zip -q -9 -r '$out' .") ;;
        pigz) read -r t m < <(measure bash -c "tar -C '$tree' -cf - . | pigz -9 > '$out'") ;;
        pigz2) read -r t m < <(measure bash -c "tar -C '$tree' -cf - . | pigz -9 -p 2 > '$out'") ;;
      esac
      eval "t_$what=\$(least \"\$t_$what\" $t) m_$what=$m s_$what=$(stat -c %s "$out")"
      rm -f "$out"
    done
  done
}

if wants building; then
load
echo "== building (each tool twice, interleaved; the best counts)"
for name in tiny30k tiny60k real; do
  building "$name"
  if [ "$name" = real ]; then goal="<= 1.0x tar | pigz -9 (below)"; else goal="<= 0.2x zip -9 -r"; fi
  row "installer builder, $name" "${t_build}s" "zip -9 -r ${t_zip}s" "$(ratio "$t_build" "$t_zip")x" \
    "$goal"
  row "  builder / tar | pigz -9" "" "tar | pigz -9 ${t_pigz}s" "$(ratio "$t_build" "$t_pigz")x" \
    "<= 1.0x tar | pigz -9"
  row "  builder, QUARRION_THREADS=2" "${t_build2}s" "pigz -9 -p 2 ${t_pigz2}s" \
    "$(ratio "$t_build2" "$t_pigz2")x" "<= 1.0x tar | pigz -9 -p 2"
  row "  builder peak memory" "${m_build} MB" "2 threads ${m_build2} MB" "" \
    "<= 40 MB, flat in file count"
  row "  size installer / zip -9 -r" "" "" "$(ratio "$s_build" "$s_zip")x" \
    "<= 1.0x (with the stub)"
  row "zip::zip -9, $name" "${t_zipzip}s" "tar | pigz -9 ${t_pigz}s" \
    "$(ratio "$t_zipzip" "$t_pigz")x" "<= 1.0x tar | pigz -9"
  row "  zip::zip -9, QUARRION_THREADS=2" "${t_zipzip2}s" "pigz -9 -p 2 ${t_pigz2}s" \
    "$(ratio "$t_zipzip2" "$t_pigz2")x" "<= 1.0x tar | pigz -9 -p 2"
  row "  zip::zip -9 / zip -9 -r" "" "zip -9 -r ${t_zip}s" "$(ratio "$t_zipzip" "$t_zip")x" \
    "of zip -9 -r"
  row "  size zip::zip -9 / zip -9 -r" "" "" "$(ratio "$s_zipzip" "$s_zip")x" "<= 1.0x"
  row "  zip::zip peak memory" "${m_zipzip} MB" "2 threads ${m_zipzip2} MB" "" "<= 40 MB"
  eval "t_build_$name=$t_build"
done
row "  builder 60,000 / 30,000 tiny files" "$(ratio "$t_build_tiny60k" "$t_build_tiny30k")x" "" "" \
  "about 2 (linear)"
fi
