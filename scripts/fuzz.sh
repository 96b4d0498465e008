#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, address + undefined sanitizers) in build/fuzz and runs them.
#   scripts/fuzz.sh --list            the target names, one a line
#   scripts/fuzz.sh --build           builds every target (before running several at once)
#   scripts/fuzz.sh TARGET SECONDS    runs one target; non-zero exit on a finding
#   scripts/fuzz.sh                   runs every target for 60 s, one after the other
#   scripts/fuzz.sh --long [TARGET] SECONDS
#                                     a long run: the target (every target, one after the other,
#                                     without TARGET) in libFuzzer's fork mode, which goes on after
#                                     a crash or timeout, so that one run collects every finding
# Inputs go up to 1 MiB from the start (no slow growth of the length), so that one huge line,
# name, array or chunk can be tried within a run. An input read for longer than 5 s is a finding
# (timeout), one read for more than 2 s too (slow-unit), and so is one that takes more than 1 GiB
# (oom). A finding is written to build/fuzz/findings/TARGET/; once fixed, copy it to
# fuzz/regressions/TARGET/ so that the replay test keeps it fixed.
# LYX_FUZZ_NO_BUILD=1 skips the build of the target (it must exist).
# Real models from Debian's test-model packages join the seeds of the 3DS and glTF targets when
# they are installed (install-deps.sh --fuzz installs them); they are read in place, not kept here.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
targets_file="$root/fuzz/targets"

if [[ ${1:-} == --list ]]; then
  grep -v '^$' "$targets_file"
  exit 0
fi

max_len=1048576
timeout_seconds=5
slow_seconds=2
rss_limit_mb=1024

"$root/scripts/install-deps.sh" --fuzz
build="$root/build/fuzz"
jobs=${LYX_FUZZ_BUILD_JOBS:-2}
if [[ ! -f $build/build.ninja ]]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLYX_FUZZ=ON -DLYX_BUILD_TESTS=OFF -DLYX_BUILD_BENCH=OFF >/dev/null
fi

# Folders of installed models per target, and the file names taken from them (small ones only:
# a mutation costs as much as reading the whole file).
package_seeds() {
  case $1 in
    3ds) find /usr/share/assimp/models/3DS /usr/share/games/gl-117/models -type f -iname '*.3ds' -size -100k \
      -print0 2>/dev/null ;;
    gltf) find /usr/share/assimp/models/glTF2 -type f \( -iname '*.gltf' -o -iname '*.glb' \) -size -64k \
      -print0 2>/dev/null ;;
  esac
}

long=0
run_one() {
  local target=$1 seconds=$2
  grep -qx "$target" "$targets_file" || { echo "unknown target: $target (see --list)" >&2; return 2; }
  [[ ${LYX_FUZZ_NO_BUILD:-} == 1 ]] || cmake --build "$build" -j "$jobs" --target "fuzz_$target"
  local corpus="$build/corpus/$target" findings="$build/findings/$target"
  mkdir -p "$corpus" "$findings" "$build/logs/$target"
  cd "$build/logs/$target"  # where -jobs writes its fuzz-N.log
  local extra=()
  # Kept cases join the corpus, but not the large ones kept for a reader's slowness: a mutation
  # of one costs as much as reading it, and the replay test reads them anyway.
  if [[ -d $root/fuzz/regressions/$target ]]; then
    while IFS= read -r -d '' file; do extra+=("$file"); done \
      < <(find "$root/fuzz/regressions/$target" -type f -size -65k -print0)
  fi
  # The sample parameters join the XML seeds; the sample model is left out (at 230 KB its
  # mutations would slow the 3DS target a hundredfold; the replay test reads it).
  [[ $target == xml ]] && extra+=("$root/samples/sloop/BoatParam.xml")
  while IFS= read -r -d '' file; do extra+=("$file"); done < <(package_seeds "$target")
  local dict=()
  [[ -f $root/fuzz/dict/$target.dict ]] && dict=("-dict=$root/fuzz/dict/$target.dict")
  # Samples given as files are copied into the corpus: libFuzzer takes folders only.
  local dirs=()
  # Installed models go in under their path, as folders of several packages repeat file names.
  for e in "${extra[@]}"; do
    if [[ $e == /usr/share/* ]]; then
      local flat=${e#/usr/share/}
      cp -f "$e" "$corpus/pkg-${flat//\//_}"
    elif [[ -f $e ]]; then cp -f "$e" "$corpus/"; else dirs+=("$e"); fi
  done
  local before
  before=$(find "$findings" -type f | wc -l)
  echo "== fuzz $target for ${seconds}s"
  # Fork mode: each input batch in a child, whose crash, timeout or memory overrun is written to
  # findings/ and does not end the run. Its log goes beside those of -jobs.
  local mode=(-jobs=1 -workers=1)
  ((long)) && mode=(-fork=1 -ignore_timeouts=1 -ignore_crashes=1 -ignore_ooms=1)
  local output=/dev/stdout
  ((long)) && output="$build/logs/$target/fork.log"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout="$timeout_seconds" \
    -report_slow_units="$slow_seconds" -rss_limit_mb="$rss_limit_mb" -max_len="$max_len" -len_control=0 "${mode[@]}" \
    -print_final_stats=1 -artifact_prefix="$findings/" "${dict[@]}" \
    "$corpus" "$root/fuzz/seeds/$target" "${dirs[@]}" >"$output" 2>&1 || true
  if ((long)); then grep -E '^INFO: (fuzzed for|exiting)|^#[0-9]+: cov' "$output" | tail -n 3 || true; fi
  # With -jobs the exit code does not tell: a finding is a new file under findings/.
  local after
  after=$(find "$findings" -type f | wc -l)
  if ((after > before)); then
    echo "== $target: $((after - before)) finding(s) in $findings" >&2
    return 1
  fi
  echo "== $target: no finding"
}

if [[ ${1:-} == --long ]]; then
  long=1
  shift
  if (($# == 2)); then
    run_one "$1" "$2"
    exit
  elif (($# == 1)); then
    status=0
    while read -r target; do
      [[ -n $target ]] || continue
      run_one "$target" "$1" || status=1
    done <"$targets_file"
    exit $status
  fi
  echo "usage: $0 --long [TARGET] SECONDS" >&2
  exit 2
elif [[ ${1:-} == --build ]]; then
  targets=()
  while read -r target; do [[ -n $target ]] && targets+=("fuzz_$target"); done <"$targets_file"
  cmake --build "$build" -j "$jobs" --target "${targets[@]}"
elif (($# == 2)); then
  run_one "$1" "$2"
elif (($# == 0)); then
  status=0
  while read -r target; do
    [[ -n $target ]] || continue
    run_one "$target" 60 || status=1
  done <"$targets_file"
  exit $status
else
  echo "usage: $0 [--list | --build | TARGET SECONDS | --long [TARGET] SECONDS]" >&2
  exit 2
fi
