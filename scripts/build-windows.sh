#!/usr/bin/env bash
# Cross-builds the importer, the tools and the tests for 64-bit Windows on Debian.
#
# Every library comes from Debian's own source package (apt-get source), built static with
# mingw-w64 into build/win-deps/prefix. A library already built (its stamp file exists) is not
# built again; delete build/win-deps/stamps/<name> to force it. The program is then configured
# into build/windows and built as .exe files that need no DLL beyond those of Windows.
#
# AES-128-CTR comes from OpenSSL's libcrypto (only that library is built), MD5 from libmd: the
# same code as on Linux. The ini file is read through the Windows profile functions, so inih is
# not needed. The preview's glTF writer is built without its image codecs (it writes no images).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deps="$root/build/win-deps"
src="$deps/src"
prefix="$deps/prefix"
stamps="$deps/stamps"
out="$root/build/windows"
toolchain="$root/cmake/mingw-w64.cmake"
host=x86_64-w64-mingw32
jobs=${LYX_JOBS:-2}
cc=$host-gcc-posix
cxx=$host-g++-posix
ar=$host-ar
export LYX_WIN_PREFIX="$prefix"

log() { printf '== %s\n' "$*"; }

# --- Toolchain ---------------------------------------------------------------------------------
# libjs-three: the report page's three.js, compiled into the program.
packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix dpkg-dev cmake ninja-build pkg-config make perl
  xz-utils libjs-three)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  log "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

. "$root/scripts/debian-source.sh"

# fetch <source package>: unpacks it (Debian patches applied) into $src/<package>.
fetch() { fetch_debian_source "$1" "$src"; }

done_stamp() { mkdir -p "$stamps" && touch "$stamps/$1"; }
is_built() { [[ -f $stamps/$1 ]]; }

mkdir -p "$prefix/include" "$prefix/lib/pkgconfig" "$deps/build"

write_pc() {  # write_pc <name> <libs> [cflags]
  cat >"$prefix/lib/pkgconfig/$1.pc" <<EOF
prefix=$prefix
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: $1
Description: $1 (static, mingw-w64)
Version: 0
Cflags: -I\${includedir} ${3:-}
Libs: -L\${libdir} $2
EOF
}

cmake_dep() {  # cmake_dep <name> <source dir> [cmake args]
  local name=$1 dir=$2
  shift 2
  cmake -S "$dir" -B "$deps/build/$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  cmake --build "$deps/build/$name" -j "$jobs" >/dev/null
  cmake --install "$deps/build/$name" >/dev/null
}

# compile_lib <name> <out lib> <cflags> <files...>: sources without a build system for the target.
compile_lib() {
  local name=$1 lib=$2 flags=$3
  shift 3
  local obj="$deps/build/$name"
  rm -rf "$obj" && mkdir -p "$obj"
  local objects=()
  for f in "$@"; do
    local o
    o="$obj/$(basename "${f%.*}").o"
    # shellcheck disable=SC2086
    $cc -O2 $flags -c "$f" -o "$o"
    objects+=("$o")
  done
  rm -f "$prefix/lib/$lib"
  $ar rcs "$prefix/lib/$lib" "${objects[@]}"
}

build_zlib() {
  fetch zlib
  local d="$src/zlib"
  # The Debian source has no Windows makefile; the library is its top-level C files.
  compile_lib zlib libz.a "-I$d" "$d"/{adler32,compress,crc32,deflate,gzclose,gzlib,gzread,gzwrite,infback,inffast,inflate,inftrees,trees,uncompr,zutil}.c
  cp "$d/zlib.h" "$d/zconf.h" "$prefix/include/"
  write_pc zlib "-lz"
}

build_minizip() {
  fetch minizip
  local d="$src/minizip"
  [[ -f $d/zip.c ]] || d="$d/minizip"
  mkdir -p "$prefix/include/minizip"
  cp "$d"/{zip.h,unzip.h,ioapi.h,iowin32.h,crypt.h,mztools.h} "$prefix/include/minizip/"
  compile_lib minizip libminizip.a "-I$prefix/include" "$d"/{zip.c,unzip.c,ioapi.c,iowin32.c,mztools.c}
  write_pc minizip "-lminizip -lz"
}

build_libdeflate() {
  fetch libdeflate
  local d="$src/libdeflate"
  if [[ -f $d/CMakeLists.txt ]]; then
    cmake_dep libdeflate "$d" -DLIBDEFLATE_BUILD_SHARED_LIB=OFF -DLIBDEFLATE_BUILD_GZIP=OFF
  else
    compile_lib libdeflate libdeflate.a "-I$d" "$d"/lib/*.c "$d"/lib/x86/*.c
    cp "$d/libdeflate.h" "$prefix/include/"
  fi
  write_pc libdeflate "-ldeflate"
}

build_lzo2() {
  fetch lzo2
  local b="$deps/build/lzo2"
  rm -rf "$b" && mkdir -p "$b"
  (cd "$b" && "$src/lzo2/configure" --host=$host --prefix="$prefix" --disable-shared --enable-static \
    CC=$cc AR=$ar >/dev/null && make -j "$jobs" >/dev/null && make install >/dev/null)
}

build_libmd() {
  fetch libmd
  local b="$deps/build/libmd"
  rm -rf "$b" && mkdir -p "$b"
  (cd "$b" && "$src/libmd/configure" --host=$host --prefix="$prefix" --disable-shared --enable-static \
    CC=$cc AR=$ar >/dev/null && make -j "$jobs" >/dev/null && make install >/dev/null)
}

build_openssl() {
  fetch openssl
  local d="$src/openssl"
  # Only libcrypto: the importer needs AES-128-CTR and nothing of TLS.
  (cd "$d" && ./Configure mingw64 no-shared no-tests no-asm no-dso no-engine no-module no-legacy \
    --cross-compile-prefix=$host- --prefix="$prefix" --libdir=lib CC=gcc-posix >/dev/null &&
    make -j "$jobs" build_generated >/dev/null && make -j "$jobs" libcrypto.a >/dev/null)
  mkdir -p "$prefix/include/openssl"
  cp "$d"/include/openssl/*.h "$prefix/include/openssl/"
  cp "$d/libcrypto.a" "$prefix/lib/"
  write_pc libcrypto "-lcrypto -lws2_32 -lcrypt32 -lbcrypt"
}

build_pugixml() {
  fetch pugixml
  cmake_dep pugixml "$src/pugixml" -DPUGIXML_BUILD_TESTS=OFF
}

build_libjpeg() {
  fetch libjpeg-turbo
  # Without SIMD: that code needs nasm and buys nothing for a few textures.
  cmake_dep libjpeg "$src/libjpeg-turbo" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF \
    -DWITH_JPEG8=OFF
}

build_meshoptimizer() {
  fetch meshoptimizer
  cmake_dep meshoptimizer "$src/meshoptimizer" -DMESHOPT_BUILD_DEMO=OFF -DMESHOPT_BUILD_GLTFPACK=OFF \
    -DMESHOPT_BUILD_SHARED_LIBS=OFF
}

build_googletest() {
  fetch googletest
  cmake_dep googletest "$src/googletest" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON
}

# Headers only: the program compiles tinygltf's implementation itself (Source/importer/TinyGltf.cpp).
build_tinygltf() {
  fetch nlohmann-json3
  fetch tinygltf
  mkdir -p "$prefix/include/nlohmann"
  cp "$src/nlohmann-json3/single_include/nlohmann/json.hpp" "$prefix/include/nlohmann/"
  cp "$src/tinygltf/tiny_gltf.h" "$prefix/include/"
}

for dep in zlib minizip libdeflate lzo2 libmd openssl pugixml libjpeg meshoptimizer googletest tinygltf; do
  if is_built $dep; then
    log "$dep: already built"
    continue
  fi
  log "building $dep"
  "build_$dep"
  done_stamp $dep
done

# --- The program -------------------------------------------------------------------------------
log "building the program into $out"
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"
export PKG_CONFIG_PATH=
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON \
  -DLYX_BUILD_BENCH=OFF -DLYX_BUILD_TESTS=ON -DLYX_TEST_PATH_PREFIX=Z: >/dev/null
cmake --build "$out" -j "$jobs"

# Nothing but Windows' own DLLs may be needed.
bad=0
while IFS= read -r exe; do
  while IFS= read -r dll; do
    case "${dll,,}" in
      kernel32.dll | user32.dll | advapi32.dll | shell32.dll | ole32.dll | msvcrt.dll | ws2_32.dll | crypt32.dll | \
        bcrypt.dll | gdi32.dll | shlwapi.dll | psapi.dll | dbghelp.dll | api-ms-win-*) ;;
      *) echo "$exe needs $dll" >&2; bad=1 ;;
    esac
  done < <($host-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
done < <(find "$out" -name '*.exe')
((bad == 0)) || { echo "a program needs a DLL that Windows does not have" >&2; exit 1; }
log "done: $out/Source/importer/lyx-boat-importer.exe"
