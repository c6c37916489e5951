#!/usr/bin/env bash
# Builds everything into build/ (installing the Debian packages it needs when
# they are missing), then starts the demo installer.
#   ./build.sh            build, then run the main job
#   ./build.sh --no-run   build only
set -euo pipefail
cd "$(dirname "$0")"
packaging/install-deps.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
[ "${1:-}" = --no-run ] && exit 0
exec packaging/run-main.sh
