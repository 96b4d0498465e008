#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, address + undefined sanitizers) in build/fuzz and runs them.
#   scripts/fuzz.sh --list            the target names, one a line
#   scripts/fuzz.sh --build           builds every target (before running several at once)
#   scripts/fuzz.sh TARGET SECONDS    runs one target; non-zero exit on a finding
#   scripts/fuzz.sh                   runs every target for 60 s, one after the other
# Inputs go up to 1 MiB from the start (no slow growth of the length), so that one huge line,
# name, array or chunk can be tried within a run. An input read for longer than 5 s is a finding
# (timeout), one read for more than 2 s too (slow-unit), and so is one that takes more than 1 GiB
# (oom). A finding is written to build/fuzz/findings/TARGET/; once fixed, copy it to
# fuzz/regressions/TARGET/ so that the replay test keeps it fixed.
# LYX_FUZZ_NO_BUILD=1 skips the build of the target (it must exist).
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
  local dict=()
  [[ -f $root/fuzz/dict/$target.dict ]] && dict=("-dict=$root/fuzz/dict/$target.dict")
  # Samples given as files are copied into the corpus: libFuzzer takes folders only.
  local dirs=()
  for e in "${extra[@]}"; do
    if [[ -f $e ]]; then cp -f "$e" "$corpus/"; else dirs+=("$e"); fi
  done
  local before
  before=$(find "$findings" -type f | wc -l)
  echo "== fuzz $target for ${seconds}s"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout="$timeout_seconds" \
    -report_slow_units="$slow_seconds" -rss_limit_mb="$rss_limit_mb" -max_len="$max_len" -len_control=0 -jobs=1 -workers=1 \
    -print_final_stats=1 -artifact_prefix="$findings/" "${dict[@]}" \
    "$corpus" "$root/fuzz/seeds/$target" "${dirs[@]}" || true
  # With -jobs the exit code does not tell: a finding is a new file under findings/.
  local after
  after=$(find "$findings" -type f | wc -l)
  if ((after > before)); then
    echo "== $target: $((after - before)) finding(s) in $findings" >&2
    return 1
  fi
  echo "== $target: no finding"
}

if [[ ${1:-} == --build ]]; then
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
  echo "usage: $0 [--list | --build | TARGET SECONDS]" >&2
  exit 2
fi
