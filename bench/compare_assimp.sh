#!/usr/bin/env bash
# Whole runs side by side: the importer (start to the packed boat) against `assimp info` on the
# same "Solid.3ds", interleaved, RUNS times each (default 5), on the sample boat and on models
# of about 1/5 M and 1 M triangles generated from it (bench/gen_model.py). Prints the medians of
# wall time and peak memory and their ratios, and time(5 N) / time(N).
# Needs assimp-utils (scripts/install-deps.sh --bench). The machine is shared: timings are noisy.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-5}
command -v assimp >/dev/null || { echo "assimp is not installed (scripts/install-deps.sh --bench)" >&2; exit 1; }
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLYX_BUILD_TESTS=OFF \
  -DLYX_BUILD_BENCH=ON >/dev/null
cmake --build "$root/build/release" --target lyx-boat-importer bench_import_solid >/dev/null
importer="$root/build/release/Source/importer/lyx-boat-importer"
scratch="$root/build/bench-compare"
rm -rf "$scratch"
mkdir -p "$scratch"

# One work area per model: the sample boat's files with the model in place of its "Solid.3ds".
prepare() {  # name, pairs of filler meshes (0: the sample itself)
  local dir="$scratch/$1"
  mkdir -p "$dir/GameData/WorkVehicle" "$dir/GameData/Temp" "$dir/GameData/Boats"
  cp "$root"/samples/sloop/* "$dir/GameData/WorkVehicle/"
  cp -r "$root/samples/textures/Vehicles" "$dir/GameData/"
  if (($2 > 0)); then
    python3 "$root/bench/gen_model.py" "$root/samples/sloop/Solid.3ds" "$2" "$dir/GameData/WorkVehicle/Solid.3ds" >/dev/null
  fi
}

# Prints "seconds kilobytes" of one run.
measure() {  # directory, command...
  local dir=$1
  shift
  # time(1) gives the peak memory; its wall time has 10 ms steps, too coarse for the sample, so
  # the wall time is taken here in microseconds (the same time(1) start-up on both sides).
  local start=$EPOCHREALTIME
  (cd "$dir" && /usr/bin/time -f "%M" -o "$scratch/time.txt" "$@" >/dev/null 2>&1) || {
    echo "failed: $* (in $dir)" >&2
    exit 1
  }
  local end=$EPOCHREALTIME
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }') $(cat "$scratch/time.txt")"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A ours_t ours_m theirs_t theirs_m
for model in sample:0 small:2 large:10; do
  name=${model%%:*}
  prepare "$name" "${model##*:}"
  dir="$scratch/$name"
  : >"$scratch/ours.txt"
  : >"$scratch/theirs.txt"
  for ((i = 0; i < runs; i++)); do
    rm -rf "$dir/GameData/Boats"/* "$dir/GameData/Temp"/*
    measure "$dir" "$importer" >>"$scratch/ours.txt"
    measure "$dir" assimp info GameData/WorkVehicle/Solid.3ds >>"$scratch/theirs.txt"
  done
  ls "$dir/GameData/Boats"/*.zip >/dev/null || { echo "no boat was packed for $name" >&2; exit 1; }
  ours_t[$name]=$(cut -d' ' -f1 "$scratch/ours.txt" | median)
  ours_m[$name]=$(cut -d' ' -f2 "$scratch/ours.txt" | median)
  theirs_t[$name]=$(cut -d' ' -f1 "$scratch/theirs.txt" | median)
  theirs_m[$name]=$(cut -d' ' -f2 "$scratch/theirs.txt" | median)
  awk -v n="$name" -v ot="${ours_t[$name]}" -v om="${ours_m[$name]}" -v at="${theirs_t[$name]}" \
    -v am="${theirs_m[$name]}" -v r="$runs" 'BEGIN {
      printf "%-6s importer %7.3f s %8d KiB | assimp info %7.3f s %8d KiB | time %.2f x, memory %.2f x (median of %d)\n",
        n, ot, om, at, am, (at > 0 ? ot / at : 0), (am > 0 ? om / am : 0), r }'
done
# Vertex cache efficiency of the large model as converted, and the read + conversion alone on
# one thread and on the default count (LYX_THREADS or the processors).
LYX_BENCH_MODEL="$scratch/large/GameData/WorkVehicle/Solid.3ds" "$root/build/release/bench/bench_import_solid" \
  --benchmark_filter=BM_ReadAndConvertFile --benchmark_min_time=0.01 2>/dev/null |
  awk '/BM_ReadAndConvertFile/ { for (i = 1; i <= NF; i++) if ($i ~ /^(acmr_fifo16|threads)=/) c = c " " $i
    printf "large  read+convert %8s ms real (%s )\n", $2, c; c = "" }'
awk -v s="${ours_t[small]}" -v l="${ours_t[large]}" \
  'BEGIN { printf "time(5 N) / time(N) = %.2f (large model over the small one)\n", (s > 0 ? l / s : 0) }'

# glTF: the large model as assimp exports it to binary glTF ("Solid.glb", the same boat), imported
# against the same model as "Solid.3ds", interleaved, RUNS times each.
glb_dir="$scratch/large-glb"
mkdir -p "$glb_dir/GameData/WorkVehicle" "$glb_dir/GameData/Temp" "$glb_dir/GameData/Boats"
cp "$root/samples/sloop/BoatParam.xml" "$root/samples/sloop/Info.txt" "$glb_dir/GameData/WorkVehicle/"
cp -r "$root/samples/textures/Vehicles" "$glb_dir/GameData/"
assimp export "$scratch/large/GameData/WorkVehicle/Solid.3ds" "$glb_dir/GameData/WorkVehicle/Solid.glb" -f glb2 >/dev/null
: >"$scratch/3ds.txt"
: >"$scratch/glb.txt"
for ((i = 0; i < runs; i++)); do
  rm -rf "$scratch/large/GameData/Boats"/* "$scratch/large/GameData/Temp"/* "$glb_dir/GameData/Boats"/* \
    "$glb_dir/GameData/Temp"/*
  measure "$scratch/large" "$importer" >>"$scratch/3ds.txt"
  measure "$glb_dir" "$importer" >>"$scratch/glb.txt"
done
ls "$glb_dir/GameData/Boats"/*.zip >/dev/null || { echo "no boat was packed from the glTF model" >&2; exit 1; }
awk -v t3="$(cut -d' ' -f1 "$scratch/3ds.txt" | median)" -v m3="$(cut -d' ' -f2 "$scratch/3ds.txt" | median)" \
  -v tg="$(cut -d' ' -f1 "$scratch/glb.txt" | median)" -v mg="$(cut -d' ' -f2 "$scratch/glb.txt" | median)" \
  -v r="$runs" 'BEGIN {
    printf "large  Solid.3ds %7.3f s %8d KiB | Solid.glb %7.3f s %8d KiB | glb / 3ds: time %.2f x, memory %.2f x (median of %d)\n",
      t3, m3, tg, mg, (t3 > 0 ? tg / t3 : 0), (m3 > 0 ? mg / m3 : 0), r }'
