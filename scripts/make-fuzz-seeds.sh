#!/usr/bin/env bash
# Regenerates the fuzz seed corpus fuzz/seeds/TARGET/ from the engine's own writers and the
# fixtures' builders (tests/importer/FuzzEntries_helpers.cpp). Commit the result.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/seeds"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLYX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j 2 --target lyx_make_fuzz_seeds
rm -rf "$root/fuzz/seeds"
"$build/fuzz/lyx_make_fuzz_seeds" "$root/fuzz/seeds"
# The boat parameters: the bundled sample's file and a sail-less one.
mkdir -p "$root/fuzz/seeds/boat_param"
cp "$root/samples/sloop/BoatParam.xml" "$root/fuzz/seeds/boat_param/sloop.xml"
printf '<BoatParam>\n  <BoatWidth>3</BoatWidth>\n  <HeelMax Conv="DegToRad">40</HeelMax>\n</BoatParam>\n' \
  >"$root/fuzz/seeds/boat_param/plain.xml"
# A compressed glTF model by gltfpack (EXT_meshopt_compression, EXT_mesh_gpu_instancing).
cp "$root/tests/importer/data/stanchions-gltfpack-mi-c.glb" "$root/fuzz/seeds/gltf/stanchions_instanced_meshopt.glb"
# The cube through Debian's draco_transcoder (KHR_draco_mesh_compression).
cp "$root/tests/importer/data/cube-draco.glb" "$root/fuzz/seeds/gltf/cube_draco.glb"
