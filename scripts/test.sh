#!/usr/bin/env bash
# Builds and runs every test: a Debug build, the same under AddressSanitizer + UndefinedBehaviorSanitizer,
# and a Release build (GCC at -O3, benchmarks and tools included); then builds every target once more
# with clang in Release, so that no compiler's warnings slip in.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
# Every include stays within the dependencies its library declares.
python3 "$root/scripts/check-deps.py"
jobs=$(nproc)
# The Khronos glTF validator checks the previews in the tests; without npm they skip it and say so.
validator="$root/build/gltf-validator"
if command -v npm >/dev/null && command -v node >/dev/null; then
  if [[ ! -d $validator/node_modules/gltf-validator ]]; then
    mkdir -p "$validator"
    npm install --prefix "$validator" --no-audit --no-fund --silent gltf-validator@2.0.0-dev.3.10 ||
      echo "== gltf-validator could not be installed: the preview tests skip the validation"
  fi
else
  echo "== npm or node not available: the preview tests skip the glTF validation"
fi
configure() {  # configure <dir> <cmake options...>
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
}
for variant in debug asan release; do
  dir="$root/build/test-$variant"
  case $variant in
    debug) configure "$dir" -DCMAKE_BUILD_TYPE=Debug -DLYX_BUILD_BENCH=OFF ;;
    asan) configure "$dir" -DCMAKE_BUILD_TYPE=Debug -DLYX_BUILD_BENCH=OFF -DLYX_SANITIZE=ON ;;
    release) configure "$dir" -DCMAKE_BUILD_TYPE=Release -DLYX_BUILD_BENCH=ON ;;
  esac
  cmake --build "$dir" -j "$jobs"
  echo "== tests ($variant)"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done
echo "== clang release build"
CC=clang CXX=clang++ configure "$root/build/test-clang" -DCMAKE_BUILD_TYPE=Release -DLYX_BUILD_BENCH=ON
cmake --build "$root/build/test-clang" -j "$jobs"
