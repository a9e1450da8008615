#!/usr/bin/env bash
# Times `sfxpack build` against `zip -r -6` on the same generated tree and
# prints a table. Not part of the tests.
#
#   bench/build_bench.sh [SIZE_MB] [RUNS]      (defaults: 100 MB, 3 runs)
#
# Uses $SFX_DIST_DIR/sfxpack and sfxstub.exe (default dist/) and works in
# $SFX_BUILD_DIR/build-bench (default build/build-bench); the tree is made
# once by bench/build_tree.py and kept. The median of the runs is shown.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
dist="$(realpath -m "${SFX_DIST_DIR:-$root/dist}")"
work="$(realpath -m "${SFX_BUILD_DIR:-$root/build}")/build-bench"
size_mb="${1:-100}"
runs="${2:-3}"
tree="$work/tree"
mkdir -p "$work"

for tool in "$dist/sfxpack" "$dist/sfxstub.exe"; do
  [ -e "$tool" ] || { echo "build_bench: $tool is missing: run ./sfx build" >&2; exit 1; }
done
command -v zip >/dev/null || { echo "build_bench: zip is missing" >&2; exit 1; }

/usr/bin/python3 "$root/bench/build_tree.py" "$tree" "$size_mb"
tree_bytes="$(du -sb --exclude=.stamp "$tree" | cut -f1)"
tree_files="$(find "$tree" -type f ! -name .stamp | wc -l)"

# Seconds of one run of a command, given as the rest of the arguments.
seconds_of() {
  local start end
  start="$(date +%s.%N)"
  "$@" >/dev/null
  end="$(date +%s.%N)"
  calc "$end - $start"
}

calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.3f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

package="$work/bench.exe"
archive="$work/bench.zip"
declare -A result size

run_sfxpack() { sfxpack_args=("$@"); rm -f "$package"; "$dist/sfxpack" build -o "$package" --stub "$dist/sfxstub.exe" --mtime 1704164646 "${sfxpack_args[@]}" "$tree"; }
run_zip() { rm -f "$archive"; (cd "$tree" && zip -r -6 -q -X "$archive" . -x .stamp); }

measure() { # label, function, args...
  local label="$1"; shift
  local times=()
  for _ in $(seq "$runs"); do
    times+=("$(seconds_of "$@")")
  done
  result["$label"]="$(printf '%s\n' "${times[@]}" | median)"
}

measure "sfxpack build (all cores)" run_sfxpack
size["sfxpack build (all cores)"]="$(stat -c %s "$package")"
first="$(sha256sum "$package" | cut -d' ' -f1)"
measure "sfxpack build -j 1" run_sfxpack -j 1
size["sfxpack build -j 1"]="$(stat -c %s "$package")"
[ "$first" = "$(sha256sum "$package" | cut -d' ' -f1)" ] || { echo "build_bench: -j 1 gave other bytes" >&2; exit 1; }
measure "zip -r -6" run_zip
size["zip -r -6"]="$(stat -c %s "$archive")"

"$dist/sfxpack" test "$package" >/dev/null

zip_seconds="${result["zip -r -6"]}"
printf '\nTree: %s files, %.1f MB; %s cores; median of %s runs\n\n' "$tree_files" \
  "$(calc "$tree_bytes / 1048576")" "$(nproc)" "$runs"
printf '| %-26s | %9s | %10s | %12s | %11s |\n' "builder" "seconds" "MB/s" "output MB" "vs zip time"
printf '|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..28})" "$(printf -- '-%.0s' {1..11})" \
  "$(printf -- '-%.0s' {1..12})" "$(printf -- '-%.0s' {1..14})" "$(printf -- '-%.0s' {1..13})"
for label in "sfxpack build (all cores)" "sfxpack build -j 1" "zip -r -6"; do
  secs="${result[$label]}"
  printf '| %-26s | %9.3f | %10.1f | %12.2f | %10.2fx |\n' "$label" "$secs" \
    "$(calc "$tree_bytes / 1048576 / $secs")" "$(calc "${size[$label]} / 1048576")" \
    "$(calc "$secs / $zip_seconds")"
done
ours="${result["sfxpack build (all cores)"]}"
if [ "$(calc "($ours <= $zip_seconds) ? 1 : 0")" = "1.000000" ]; then
  echo; echo "goal (sfxpack build at least as fast as zip -r -6): met"
else
  echo; echo "goal (sfxpack build at least as fast as zip -r -6): NOT met"
fi
