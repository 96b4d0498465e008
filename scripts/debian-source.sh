# Sourced by the build scripts: Debian's own source packages, unpacked with Debian's patches.

# ensure_deb_src: apt-get source needs the deb-src lines of the configured mirror.
ensure_deb_src() {
  if grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then return; fi
  echo "== enabling deb-src"
  local list=/etc/apt/sources.list.d/debian.sources
  if [[ -f $list ]]; then
    sed 's/^Types: deb$/Types: deb-src/' "$list" | grep -v '^#' >/etc/apt/sources.list.d/lyx-deb-src.sources
  else
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >/etc/apt/sources.list.d/lyx-deb-src.list
  fi
  apt-get update -qq
}

# fetch_debian_source <source package> <folder>: unpacks the package into <folder>/<package>
# (nothing to do when that exists).
fetch_debian_source() {
  local pkg=$1 dir=$2
  [[ -d $dir/$pkg ]] && return
  ensure_deb_src
  mkdir -p "$dir"
  # A mirror may carry the binaries of a security update but not its source: then the release's.
  local release
  release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  (cd "$dir" && ls "${pkg}"_*.dsc >/dev/null 2>&1 || apt-get source -qq --download-only "$pkg" ||
    { [[ -n $release ]] && apt-get source -qq --download-only "$pkg/$release"; })
  local dsc
  dsc=$(ls "$dir/${pkg}"_*.dsc | head -n1)
  # Unpacked beside, then moved: an interrupted unpacking leaves no half folder behind.
  rm -rf "$dir/$pkg.partial"
  (cd "$dir" && dpkg-source --no-check -x "$dsc" "$pkg.partial" >/dev/null)
  mv "$dir/$pkg.partial" "$dir/$pkg"
}
