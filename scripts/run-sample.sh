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
# The skin's textures and the catalogue icon, where the data drive looks them up.
cp -r "$root/samples/textures/Vehicles" "$scratch/GameData/"
cd "$scratch"
set +e
"$root/build/release/Source/importer/lyx-boat-importer"
status=$?
set -e
echo "exit status: $status; output folder: $scratch/GameData/Boats"
ls -l "$scratch/GameData/Boats"
if [[ $status -eq 0 ]] && command -v python3 >/dev/null; then
  python3 - "$scratch/GameData/Boats" <<'PY'
import pathlib, sys, zipfile
for archive in sorted(pathlib.Path(sys.argv[1]).glob("*.zip")):
    with zipfile.ZipFile(archive) as z:
        bad = z.testzip()
        print(f"{archive.name}: {len(z.infolist())} entries, {'CRC error in ' + bad if bad else 'all CRCs good'}")
        for info in z.infolist():
            print(f"  {info.filename:16} {info.file_size:9} bytes")
PY
fi
exit $status
