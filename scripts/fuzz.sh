#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (-fsanitize=fuzzer,address,
# undefined) over the format library's sources and runs each for SECONDS
# (default 60). SECONDS 0 runs every seed once and stops: a quick smoke run.
#
#   scripts/fuzz.sh [SECONDS]
#
# Targets: segment (descriptor and segment header codecs, scrambler, DOS
# time), pe (the PE resource locator), zip (the ZIP reader, memory source,
# discarding target). Seeds come from fuzz/corpus/<target>/ (and, for zip,
# format/testdata/); what a run finds goes to $SFX_BUILD_DIR/fuzz/corpus/
# <target>/, and a crash to $SFX_BUILD_DIR/fuzz/crashes/. Exits nonzero when
# a target fails.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
case "$seconds" in
  '' | *[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS]" >&2; exit 2 ;;
esac
out="$(realpath -m "${SFX_BUILD_DIR:-$root/build}")/fuzz"
cxx="${CXX_FUZZ:-clang++}"
targets=(segment pe zip)
flags=(-std=c++17 -g -O1 -Wall -Wextra -Werror -fno-omit-frame-pointer
       -fsanitize=address,undefined -fno-sanitize-recover=all -I"$root/format")

mkdir -p "$out/objects" "$out/crashes"
say() { printf 'fuzz: %s\n' "$*" >&2; }

# The library once, instrumented for coverage; each target links it.
objects=()
for source in "$root"/format/*.cpp; do
  case "$source" in *_test.cpp) continue ;; esac
  object="$out/objects/$(basename "${source%.cpp}").o"
  "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$source" -o "$object"
  objects+=("$object")
done

failed=0
for target in "${targets[@]}"; do
  binary="$out/${target}_fuzz"
  "$cxx" "${flags[@]}" -fsanitize=fuzzer "$root/fuzz/${target}_fuzz.cpp" "${objects[@]}" -lz -o "$binary"
  mkdir -p "$out/corpus/$target"
  seeds=("$root/fuzz/corpus/$target")
  [ "$target" = zip ] && seeds+=("$root/format/testdata")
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
