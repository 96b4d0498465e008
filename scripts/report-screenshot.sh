#!/usr/bin/env bash
# Regenerates the README's pictures of the sample's report page (docs/report.png and the display
# modes, docs/report-*.png): builds the importer, checks the sample boat with --report in a
# scratch directory, and lets the browser test driver (scripts/report-browser.py, headless
# Chromium) check the page and photograph it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLYX_BUILD_TESTS=OFF -DLYX_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build/release" --target lyx-boat-importer
scratch="$root/build/report-screenshot"
rm -rf "$scratch"
mkdir -p "$scratch/GameData/WorkVehicle" "$scratch/GameData/Temp" "$scratch/GameData/Boats"
cp "$root"/samples/sloop/* "$scratch/GameData/WorkVehicle/"
cp -r "$root/samples/textures/Vehicles" "$scratch/GameData/"
cd "$scratch"
"$root/build/release/Source/importer/lyx-boat-importer" --check --json --report report.html >check.json
mkdir -p "$root/docs"
cat >cases.json <<CASES
[{"name": "sample", "report": "$scratch/report.html", "check": "$scratch/check.json",
  "params": "$scratch/GameData/WorkVehicle/BoatParam.xml", "modes": true, "outliner": "Mast",
  "screenshot": "$root/docs/report.png", "screenshots": "$root/docs"}]
CASES
python3 "$root/scripts/report-browser.py" cases.json
echo "$root/docs/report*.png ($(stat -c %s report.html) bytes of page)"
