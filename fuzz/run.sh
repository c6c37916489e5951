#!/usr/bin/env bash
# fuzz/run.sh [SECONDS]
# Builds the archive fuzz target with clang (libFuzzer, address and
# undefined-behaviour sanitizers) into build-fuzz/ and runs it for the given
# time (60 s by default) on a copy of the seed corpus.  Exits non-zero when
# the fuzzer finds a crash; the reproducer is left in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
out=build-fuzz
mkdir -p "$out/corpus"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I zipformat -I deflate -I archivefs \
  fuzz/archive_fuzzer.cpp zipformat/*.cpp deflate/stream_codec.cpp deflate/inflating_reader.cpp \
  archivefs/mount_table.cpp archivefs/entry_reader.cpp \
  -lz -o "$out/archive_fuzzer"
cp fuzz/corpus/* "$out/corpus/"
cd "$out"
./archive_fuzzer -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=2048 \
  -print_final_stats=1 corpus
