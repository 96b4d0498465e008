#!/usr/bin/env bash
# Builds and runs every test twice: with clang under AddressSanitizer + UndefinedBehaviorSanitizer
# (a Debug build), and with GCC at -O3 (a Release build, benchmarks included). Every target is
# built by both compilers with -Werror, so that no compiler's warnings slip in.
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
# lld links the seventy-odd programs of a build several times faster than the default linker.
linker=()
if command -v ld.lld >/dev/null; then
  linker=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld)
fi
configure() {  # configure <dir> <cmake options...>
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja "${linker[@]}" "$@" >/dev/null
}
# The optimised GCC build compiles the library, the programs, the tools and the benchmarks, and the
# test programs whose outcome depends on a build without the sanitizers: the real allocator (memory
# limits and exhaustion), the shipped static program run whole (interrupts, locks, thread counts),
# and the kept fuzz cases on optimised code. Every test program is compiled and run under the
# sanitizers. LYX_TEST_FULL=1 builds and runs every test program in both builds.
release_tests="importer_Executable_test;importer_Exhaustion_test;importer_InterruptedImport_test"
release_tests+=";importer_ImportLock_test;importer_ThreadCountArchive_test;importer_FuzzReplay_test"
release_tests+=";object_model_MwNod_test;resources_PlugSolidFromModel_test;text_CrashReport_test"
[[ ${LYX_TEST_FULL:-} == 1 ]] && release_tests=""
for variant in clang-asan gcc-release; do
  dir="$root/build/test-$variant"
  case $variant in
    # Line tables are all a sanitizer's report needs, and they keep the links small.
    clang-asan) CC=clang CXX=clang++ configure "$dir" -DCMAKE_BUILD_TYPE=Debug -DLYX_SANITIZE=ON -DLYX_BUILD_BENCH=ON \
      -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only ;;
    gcc-release) CC=gcc CXX=g++ configure "$dir" -DCMAKE_BUILD_TYPE=Release -DLYX_BUILD_BENCH=ON \
      "-DLYX_TEST_PROGRAMS=$release_tests" ;;
  esac
  cmake --build "$dir" -j "$jobs"
  echo "== tests ($variant)"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done
