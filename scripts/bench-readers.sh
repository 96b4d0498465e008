#!/usr/bin/env bash
# Builds the reader scaling bench (Release, build/bench) and prints its table: every reader of
# outside bytes at 1x, 4x and 16x. Arguments go to the bench (case substrings, --scale S, --list).
# Exit status 1 when a 4x step of some case costs 5x or more in time or memory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build="$root/build/bench"
if [[ ! -f $build/build.ninja ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLYX_BUILD_TESTS=OFF -DLYX_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" -j "${LYX_BENCH_BUILD_JOBS:-2}" --target bench_reader_scaling >/dev/null
exec "$build/bench/bench_reader_scaling" "$@"
