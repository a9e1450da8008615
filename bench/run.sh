#!/usr/bin/env bash
# ./sfx bench: the benchmark and the stub's size report, written to
# bench/results.md. ./sfx has built dist/ and the Windows tree and made a
# fresh Wine prefix (SFX_ROOT, SFX_BUILD_DIR, SFX_DIST_DIR, WINEPREFIX).
#
# SFX_BENCH_RUNS (default 5) and SFX_BENCH_SCALE_RUNS (default 3) set the
# number of runs; SFX_BENCH_SCALE the scale file counts ("100 1000 10000");
# SFX_BENCH_CORES the two cores of the measurements ("14,15": pinned runs on
# the first, unpinned ones over both; default the machine's last two) and
# SFX_BENCH_BUILD_CORES the builders' ("0-3", the default; sfxpack gets -j as
# many). The
# Windows-like row's Wine 10 tree (bench/wine10.sh) is made once, as root,
# under SFX_CACHE_DIR (default /var/cache/sfx). A full run takes about 20
# minutes, the first one longer (the tree, the payloads, the NSIS installers).
# Arguments: "size" for the stub's size report alone, "time" for the timings
# alone, "sizes" for the package sizes beside the peers alone, "threads" for
# one large file on 1 and on 8 threads alone (bench/packing.py says what
# sets their cores), "compare LABEL=STUB ..." for builds of the stub side by
# side (bench/compare.py).
set -euo pipefail
: "${SFX_ROOT:?run through ./sfx bench}" "${SFX_BUILD_DIR:?}" "${SFX_DIST_DIR:?}"
export WINEPREFIX="${WINEPREFIX:-${SFX_WINEPREFIX:?}}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Each Wine of the benchmark sets its own loader and prefix architecture.
unset WINEARCH WINELOADER
unset DISPLAY

what="${1:-all}"
if [ "$what" = compare ]; then
  exec /usr/bin/python3 "$SFX_ROOT/bench/compare.py" "${@:2}"
fi
if [ "$what" = all ] || [ "$what" = size ]; then
  bash "$SFX_ROOT/bench/size.sh"
fi
if [ "$what" = all ] || [ "$what" = time ]; then
  /usr/bin/python3 "$SFX_ROOT/bench/bench.py"
fi
if [ "$what" = all ] || [ "$what" = sizes ] || [ "$what" = threads ]; then
  /usr/bin/python3 "$SFX_ROOT/bench/packing.py" "$([ "$what" = all ] && echo both || echo "$what")"
fi
