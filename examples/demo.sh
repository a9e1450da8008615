#!/usr/bin/env bash
# Builds dist/demo.exe from examples/payload and the demo's SETUP.EXE, lists
# it, runs it under Wine (silent: no display is needed) and shows what
# happened. ./sfx demo calls this after building, with the Wine prefix and
# loader set (WINEPREFIX, WINELOADER) for SFX_ARCH, the stub it packs on:
# x86 (the default) or x64.
set -euo pipefail
root="$SFX_ROOT"; build="$SFX_BUILD_DIR"; dist="$SFX_DIST_DIR"
arch="${SFX_ARCH:-x86}"
tree="$build/cross"; [ "$arch" = x86 ] || tree="$build/cross64"
work="$build/demo"
rm -rf "$work"; mkdir -p "$work/payload" "$work/temp"
cp -r "$root/examples/payload/." "$work/payload/"
cp "$tree/examples/SETUP.EXE" "$work/payload/SETUP.EXE"

winpath() { printf 'Z:%s' "$(realpath -m "$1" | tr / '\\')"; }
hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }

echo "== sfxpack build"
"$dist/sfxpack" build -o "$dist/demo.exe" --arch "$arch" --setup "SETUP.EXE /demo" --product "sfx Demo" "$work/payload"
echo "== sfxpack list"
"$dist/sfxpack" list "$dist/demo.exe"
echo "== sfxpack test"
"$dist/sfxpack" test "$dist/demo.exe"

echo "== running demo.exe -s under Wine (TEMP=$(winpath "$work/temp"))"
report="$work/report.txt"
# launch.exe writes to a file: this run starts the prefix's Wine server,
# whose helper processes would hold a pipe of ours open long after it.
"${WINELOADER:-wine}" "$tree/tests/programs/launch.exe" \
  "$(hex "$(winpath "$dist/demo.exe") -s -f2$(winpath "$work/demo.log") hello")" \
  "+TEMP=$(hex "$(winpath "$work/temp")")" "+DEMO_REPORT=$(hex "$(winpath "$report")")" \
  "@$(hex "$(winpath "$work")")" </dev/null >"$work/launch.txt" 2>&1
echo "launch: $(tr -d '\r' < "$work/launch.txt")"
echo "== log ($work/demo.log)"
if [ -s "$work/demo.log" ]; then cat "$work/demo.log"; else echo "(empty: nothing went wrong)"; fi
echo "== what SETUP.EXE reported"
if [ -f "$report" ]; then tr -d '\r' < "$report"; else echo "(no report: the setup program did not run)"; fi
echo "== left in TEMP afterwards"
left="$(cd "$work/temp" && find . -mindepth 1 | sort)"
if [ -z "$left" ]; then echo "(nothing: every extracted file and folder was removed)"; else echo "$left"; fi
