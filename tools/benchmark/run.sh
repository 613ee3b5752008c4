#!/usr/bin/env bash
# Builds the FAT benchmark with -O2 and runs it: ours against mtools on the
# same images, median of RUNS runs each (default 11, at least 9).
#
#   tools/benchmark/run.sh [RUNS [PART...]]   PART: copy, create, short, long, list, free
#
# TARROWIN_BENCH_BUILD picks the build folder (default build/bench).
set -euo pipefail
ROOT=$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../.." && pwd)
BUILD=${TARROWIN_BENCH_BUILD:-$ROOT/build/bench}

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DTARROWIN_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$BUILD" fat_benchmark >/dev/null

cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//' || true)
echo "$(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) cores${cpu:+, $cpu}; host build -O2 ($(c++ --version | head -n1)); $(mdir -V | head -n1)"
exec "$BUILD/tools/benchmark/fat_benchmark" "${1:-11}" "${@:2}"
