#!/usr/bin/env bash
# fuzz/run.sh [SECONDS]
# Builds the fuzz targets with clang (libFuzzer, address and
# undefined-behaviour sanitizers) into build-fuzz/ and runs each for the
# given time (60 s by default) on a copy of its seed corpus: the archive
# file system and the integrity record (C++), and the installer's Tcl-level
# targets, the uninstaller's log reading and the install record reader,
# driven through Tcl linked statically (tcl_script_fuzzer.cpp).  Exits
# non-zero when a fuzzer finds something; the reproducer is left in
# build-fuzz/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-60}
out=build-fuzz
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I zipformat -I deflate -I archivefs)
# name  max_len  seeds  sources
targets=(
  "archive 65536 corpus fuzz/archive_fuzzer.cpp zipformat/*.cpp deflate/stream_codec.cpp deflate/inflating_reader.cpp archivefs/mount_table.cpp archivefs/entry_reader.cpp"
  "integrity 4096 corpus-integrity fuzz/integrity_fuzzer.cpp runtime/integrity.cpp zipformat/*.cpp deflate/stream_codec.cpp"
)
for target in "${targets[@]}"; do
  read -r name max_len seeds sources <<<"$target"
  mkdir -p "$out/$name/corpus"
  # shellcheck disable=SC2086
  clang++ "${flags[@]}" $sources -lz -o "$out/$name/fuzzer"
  cp fuzz/"$seeds"/* "$out/$name/corpus/"
  echo "== $name: $seconds s"
  (cd "$out/$name" && ./fuzzer -max_total_time="$seconds" -max_len="$max_len" -timeout=20 \
    -rss_limit_mb=2048 -print_final_stats=1 corpus)
done

# name script seeds: the Tcl-level targets, linked with Debian's static Tcl.
tcl=$(ls /usr/lib/*/libtcl8.6.a | head -1)
while read -r name script seeds; do
  mkdir -p "$out/$name/corpus"
  clang++ "${flags[@]}" -I /usr/include/tcl8.6 \
    -DQUARRION_FUZZ_SCRIPT="\"$root/fuzz/$script\"" -DQUARRION_SOURCE_DIR="\"$root\"" \
    fuzz/tcl_script_fuzzer.cpp "$tcl" -lz -lm -ldl -lpthread -o "$out/fuzz_$name"
  cp "fuzz/$seeds"/* "$out/$name/corpus/"
  (cd "$out/$name" && "../fuzz_$name" -max_total_time="$seconds" -max_len=16384 -timeout=20 \
    -rss_limit_mb=2048 -malloc_limit_mb=1024 -print_final_stats=1 corpus </dev/null)
done <<'TARGETS'
uninstall-log uninstall_log.tcl corpus-uninstall-log
install-record install_record.tcl corpus-install-record
TARGETS
