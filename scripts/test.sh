#!/usr/bin/env bash
# Builds and runs every test twice: a normal build, then AddressSanitizer + UndefinedBehaviorSanitizer.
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
for variant in debug asan; do
  dir="$root/build/test-$variant"
  extra=()
  [[ $variant == asan ]] && extra=(-DLYX_SANITIZE=ON)
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLYX_BUILD_BENCH=OFF "${extra[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== tests ($variant)"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done
