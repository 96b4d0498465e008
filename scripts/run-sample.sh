#!/usr/bin/env bash
# Builds the importer and runs it on the bundled sample boat in a fresh scratch directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLYX_BUILD_TESTS=OFF -DLYX_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build/release" --target lyx-boat-importer
scratch="$root/build/sample-run"
rm -rf "$scratch"
mkdir -p "$scratch/GameData/WorkVehicle" "$scratch/GameData/Temp" "$scratch/GameData/Boats"
cp "$root"/samples/sloop/* "$scratch/GameData/WorkVehicle/"
cd "$scratch"
set +e
"$root/build/release/Source/importer/lyx-boat-importer"
status=$?
set -e
echo "exit status: $status; output folder: $scratch/GameData/Boats"
ls -l "$scratch/GameData/Boats"
exit $status
