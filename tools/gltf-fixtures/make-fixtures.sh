#!/bin/sh
# Remakes the glTF fixtures of tests/importer/data from the sample boat with the artists' own
# tools, as Debian 12 packages them (scripts/install-deps.sh --fixtures): assimp-utils (assimp 5.2),
# blender (3.4.1, with python3-numpy), gltfpack (0.18) and draco (1.5.5, its draco_transcoder). The results depend on these versions; the tests compare each fixture with
# the 3DS import of samples/sloop/Solid.3ds vertex by vertex.
#   tools/gltf-fixtures/make-fixtures.sh OUTDIR
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$here/../..
out=$1
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# assimp: the 3DS file as binary and as JSON glTF (its top node "<3DSRoot>" turns z-up to y-up).
assimp export "$root/samples/sloop/Solid.3ds" "$out/sloop-assimp.glb" -f glb2
(cd "$tmp" && assimp export "$root/samples/sloop/Solid.3ds" sloop-assimp.gltf -f gltf2 && cp sloop-assimp.gltf sloop-assimp.bin "$out/")

# Blender's glTF exporter at its default settings, from Blender's import of assimp's file (Debian's
# Blender has no 3DS importer): as GLB, as separate files, with a second material on the hull,
# and with the turn on the hull's node (the top empty removed).
blend() {
  blender -b --factory-startup --python "$here/blender_export.py" -- "$out/sloop-assimp.glb" "$1" "$2" "$3" >/dev/null
}
blend "$out/sloop-blender.glb" GLB plain
blend "$out/sloop-blender-separate.gltf" GLTF_SEPARATE plain
blend "$out/sloop-blender-two-materials.glb" GLB two-materials
blend "$out/sloop-blender-turned.glb" GLB turned

# gltfpack keeps names with -kn; it drops the coordinates of untextured materials, so its input
# is given a base colour texture on every material first.
python3 "$here/add_base_textures.py" "$out/sloop-assimp.glb" "$tmp/assimp-textured.glb"
gltfpack -i "$tmp/assimp-textured.glb" -o "$out/sloop-gltfpack.glb" -kn -noq
gltfpack -i "$tmp/assimp-textured.glb" -o "$out/sloop-gltfpack-quantized.glb" -kn
python3 "$here/add_base_textures.py" "$out/sloop-blender.glb" "$tmp/blender-textured.glb"
gltfpack -i "$tmp/blender-textured.glb" -o "$out/sloop-gltfpack-meshopt.glb" -kn -c
gltfpack -i "$tmp/blender-textured.glb" -o "$out/sloop-gltfpack-meshopt-cc.glb" -kn -cc

# Draco: Debian's Blender lacks the library its compression option needs; draco_transcoder writes
# KHR_draco_mesh_compression instead, with finer quantisation than its defaults.
draco_transcoder -i "$out/sloop-blender.glb" -o "$out/sloop-draco.glb" -qp 16 -qt 14 -qn 12 >/dev/null
draco_transcoder -i "$root/fuzz/seeds/gltf/cube.gltf" -o "$out/cube-draco.glb" >/dev/null
