#!/usr/bin/env bash
# Builds the Windows programs (scripts/build-windows.sh), runs every test program under Wine, then
# imports the bundled sample boat under Wine and compares the archive with the Linux build's:
# the same entry names, and the same bytes in every entry but those that hold a time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build/windows"

"$root/scripts/build-windows.sh"

# --- Wine --------------------------------------------------------------------------------------
if ! dpkg-query -W -f='${Status}' wine64 2>/dev/null | grep -q "install ok installed"; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq wine64
fi
# The package does not put its program on the PATH.
wine=$(dpkg -L wine64 | grep -E '/wine64$' | head -n1)
[[ -x $wine ]] || { echo "wine64 not found" >&2; exit 1; }
export WINEPREFIX="$root/build/wine-prefix"
export WINEDEBUG=-all
# No .NET or HTML engine: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "== making the Wine prefix (first start takes a while)"
  "$wine" wineboot --init >/dev/null 2>&1 || true
  "$wine" wineserver -w 2>/dev/null || true
fi

# --- Tests -------------------------------------------------------------------------------------
failed=()
count=0
while IFS= read -r exe; do
  count=$((count + 1))
  name=$(basename "$exe" .exe)
  if (cd "$(dirname "$exe")" && "$wine" "$exe" --gtest_brief=1 >"$out/$name.log" 2>&1); then
    echo "PASS $name"
  else
    echo "FAIL $name (log: build/windows/$name.log)"
    failed+=("$name")
  fi
done < <(find "$out/tests" -maxdepth 1 -name '*_test.exe' | sort)
echo "== $((count - ${#failed[@]})) of $count test programs passed under Wine"

# --- The sample boat, under Wine and on Linux --------------------------------------------------
prepare() {  # prepare <scratch>: the start directory scripts/run-sample.sh sets up
  rm -rf "$1"
  mkdir -p "$1/GameData/WorkVehicle" "$1/GameData/Temp" "$1/GameData/Boats"
  cp "$root"/samples/sloop/* "$1/GameData/WorkVehicle/"
  cp -r "$root/samples/textures/Vehicles" "$1/GameData/"
}
linux="$root/build/sample-run"
"$root/scripts/run-sample.sh" >/dev/null
windows="$root/build/sample-run-windows"
prepare "$windows"
set +e
(cd "$windows" && "$wine" "$out/Source/importer/lyx-boat-importer.exe" >"$windows/output.txt" 2>&1)
status=$?
set -e
echo "== Windows import: exit status $status: $(tr -d '\r' <"$windows/output.txt")"

set +e
python3 - "$linux/GameData/Boats" "$windows/GameData/Boats" <<'PY'
import pathlib, sys, zipfile

# No entry holds a time: the object files and the scrambled text carry none, so every entry must
# match byte for byte. The time of the import lives only in the zip's own entry headers (their
# modification date and time), which differ between any two runs and are not compared.
TIMED = set()

def archive(folder):
    found = sorted(pathlib.Path(folder).glob("*.zip"))
    if len(found) != 1:
        sys.exit(f"expected one archive in {folder}, found {len(found)}")
    with zipfile.ZipFile(found[0]) as z:
        return found[0].name, {i.filename: z.read(i) for i in z.infolist()}

linux_name, linux = archive(sys.argv[1])
windows_name, windows = archive(sys.argv[2])
ok = linux_name == windows_name
if not ok:
    print(f"archive names differ: {linux_name} / {windows_name}")
if sorted(linux) != sorted(windows):
    print(f"entry names differ: {sorted(linux)} / {sorted(windows)}")
    ok = False
for name in sorted(set(linux) & set(windows)):
    same = linux[name] == windows[name]
    state = "same bytes" if same else ("differs (holds a time)" if name in TIMED else "DIFFERS")
    print(f"  {name:16} {len(linux[name]):9} bytes  {state}")
    if not same and name not in TIMED:
        ok = False
print("== archives match" if ok else "== archives DO NOT match")
sys.exit(0 if ok else 1)
PY
compare=$?
set -e

if ((${#failed[@]})); then
  echo "failed under Wine: ${failed[*]}" >&2
  exit 1
fi
((status == 0 && compare == 0))
