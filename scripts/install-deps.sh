#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (only what is missing). libjs-three
# is compiled into the report page; chromium opens that page in the browser tests; libdraco-dev
# decodes Draco-compressed glTF models.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
packages=(g++ cmake ninja-build pkg-config zlib1g-dev libminizip-dev liblzo2-dev libdeflate-dev libpugixml-dev
  libjpeg62-turbo-dev libmeshoptimizer-dev libmd-dev libssl-dev libinih-dev libgtest-dev libbenchmark-dev
  libtinygltf-dev nlohmann-json3-dev lib3ds-dev python3 python3-lzo clang lld gl-117-data libjs-three chromium dpkg-dev
  libdraco-dev)
# --fuzz adds what scripts/fuzz.sh needs: clang's libFuzzer and sanitizer runtimes, and real 3DS and
# glTF models as seeds (read where the package puts them).
[[ ${1:-} == --fuzz ]] && packages+=(libclang-rt-14-dev assimp-testmodels)
# --fixtures adds the artists' tools tools/gltf-fixtures/make-fixtures.sh makes the glTF fixtures with.
[[ ${1:-} == --fixtures ]] && packages+=(assimp-utils blender python3-numpy gltfpack draco)
# --bench adds the general-purpose importer bench/compare_assimp.sh measures against.
[[ ${1:-} == --bench ]] && packages+=(assimp-utils time)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# meshoptimizer is the one dependency without a static archive in Debian: its source package is
# compiled into the program instead (cmake/Lyx.cmake), so that no C++ shared library is loaded at
# start. Without the source the build links the shared library.
. "$root/scripts/debian-source.sh"
fetch_debian_source meshoptimizer "$root/build/deps-src" ||
  echo "== meshoptimizer's source could not be fetched: the shared library is linked"
