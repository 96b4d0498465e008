#!/usr/bin/env bash
# Packs the Windows build for artists: build/lyx-boat-importer-win64.zip with the program, the
# object-file inspector, a README, the empty work folders and the licences of every library built
# into the programs (from the Debian source packages they were built from).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build/windows"
src="$root/build/win-deps/src"
[[ -f $out/Source/importer/lyx-boat-importer.exe ]] || "$root/scripts/build-windows.sh"

# The programs ship without their symbols; the build keeps its own copies whole for debugging.
stripped="$out/stripped"
mkdir -p "$stripped"
for exe in Source/importer/lyx-boat-importer.exe tools/lyx-ksx-inspect.exe; do
  x86_64-w64-mingw32-strip -o "$stripped/$(basename "$exe")" "$out/$exe"
done

python3 - "$root" "$stripped" <<'PY'
import pathlib, sys, zipfile

root = pathlib.Path(sys.argv[1])
stripped = pathlib.Path(sys.argv[2])
src = root / "build" / "win-deps" / "src"
target = root / "build" / "lyx-boat-importer-win64.zip"

# Libraries linked into the programs, by Debian source package; and the compiler's run-times.
licences = {name: src / name / "debian" / "copyright" for name in
            ["zlib", "minizip", "libdeflate", "lzo2", "libmd", "openssl", "pugixml", "libjpeg-turbo",
             "meshoptimizer", "tinygltf", "nlohmann-json3"]}
licences["mingw-w64-runtime"] = pathlib.Path("/usr/share/doc/mingw-w64-common/copyright")
licences["gcc-runtime"] = pathlib.Path("/usr/share/doc/gcc-mingw-w64-base/copyright")
# The report page carries three.js and its orbit controls.
licences["three.js"] = pathlib.Path("/usr/share/doc/libjs-three/copyright")

def crlf(path):
    return path.read_bytes().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")

top = "lyx-boat-importer/"
with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
    z.write(stripped / "lyx-boat-importer.exe", top + "lyx-boat-importer.exe")
    z.write(stripped / "lyx-ksx-inspect.exe", top + "lyx-ksx-inspect.exe")
    z.writestr(top + "README.txt", crlf(root / "packaging" / "README-artists.txt"))
    for folder in ["WorkVehicle", "Temp", "Boats"]:
        z.writestr(top + f"GameData/{folder}/", b"")
    for name, path in sorted(licences.items()):
        if not path.exists():
            sys.exit(f"missing licence file {path}")
        z.writestr(top + f"licences/{name}.txt", crlf(path))
print(target)
PY
