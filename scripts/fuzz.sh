#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ in the fuzz tree (the root
# CMakeLists.txt with SFX_FUZZ: clang, -fsanitize=fuzzer,address,undefined,
# over the format library) and runs each for SECONDS (default 60). SECONDS 0
# runs every seed once and stops: a quick smoke run.
#
#   scripts/fuzz.sh [SECONDS]
#
# Targets (fuzz/CMakeLists.txt names them): segment (descriptor and segment
# header codecs, scrambler, DOS time), pe (the PE resource locator), zip
# (the ZIP reader, memory source, discarding target), resources (the strict
# walk of the resource directory, the icon, version and manifest readers,
# the resource writer over what they accept; the .ico reader), and over what sfxpack
# alone reads: walk (the package walk of list, test and extract: descriptor,
# headers, code-page record, the one check of every archive and name),
# record (the code-page record in an archive's comment), launcher (the
# output of sfxrun.exe that sfxpack run parses). Seeds come from
# fuzz/corpus/<target>/ (and, for zip, format/testdata/; for resources,
# fuzz/corpus/pe/ too); what a run finds
# goes to $SFX_BUILD_DIR/fuzz/corpus/<target>/, and a crash to
# $SFX_BUILD_DIR/fuzz/crashes/. Exits nonzero when a target fails.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
case "$seconds" in
  '' | *[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS]" >&2; exit 2 ;;
esac
out="$(realpath -m "${SFX_BUILD_DIR:-$root/build}")/fuzz"
tree="$out/tree"

mkdir -p "$out/crashes"
say() { printf 'fuzz: %s\n' "$*" >&2; }

cmake -S "$root" -B "$tree" -DSFX_FUZZ=ON -DCMAKE_C_COMPILER="${CC_FUZZ:-clang}" \
  -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" >/dev/null
cmake --build "$tree" -j "$(nproc)" -- --no-print-directory >"$out/build.log" 2>&1 || {
  cat "$out/build.log" >&2
  say "build failed in $tree"
  exit 1
}
mapfile -t targets <"$tree/fuzz/targets.txt"

failed=0
for target in "${targets[@]}"; do
  binary="$tree/fuzz/${target}_fuzz"
  mkdir -p "$out/corpus/$target"
  seeds=("$root/fuzz/corpus/$target")
  [ "$target" = zip ] && seeds+=("$root/format/testdata")
  [ "$target" = resources ] && seeds+=("$root/fuzz/corpus/pe")
  if [ "$seconds" -eq 0 ]; then
    run=(-runs=0)
  else
    run=(-max_total_time="$seconds")
  fi
  say "$target: ${seconds}s"
  if ! "$binary" "${run[@]}" -max_len=65536 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$out/crashes/${target}-" "$out/corpus/$target" "${seeds[@]}" \
       >"$out/$target.log" 2>&1; then
    say "$target: FAILED (log: $out/$target.log)"
    tail -n 40 "$out/$target.log" >&2
    failed=1
  else
    say "$target: ok, $(grep -E '^stat::number_of_executed_units' "$out/$target.log" | awk '{print $2}') runs"
  fi
done
exit "$failed"
