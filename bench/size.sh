#!/usr/bin/env bash
# The stub's size, step by step: the stub's own sources are built again for
# each row, from a plain -O2 build up to the build that cmake/Stub.cmake
# makes, and each row's sfxstub.exe (resources and manifest included) is
# measured. Written to bench/results.md between its size markers.
set -euo pipefail
: "${SFX_ROOT:?run through ./sfx bench}" "${SFX_BUILD_DIR:?}" "${SFX_DIST_DIR:?}"

root="$SFX_ROOT"
work="$SFX_BUILD_DIR/bench/size"
results="$root/bench/results.md"
inflate_dir="${SFX_CACHE_DIR:-/var/cache/sfx}/zlib-inflate"
cxx=i686-w64-mingw32-g++-posix
goal=49152

rm -rf "$work"
mkdir -p "$work"

mapfile -t sources < <(ls "$root"/shell/*.cpp "$root"/package/*.cpp "$root"/handoff/*.cpp "$root"/format/*.cpp \
                        | grep -v '_test\.cpp$')
i686-w64-mingw32-windres -I"$root/resources" "$root/resources/sfxstub.rc" -O coff -o "$work/resources.o"

common=(-fno-exceptions -fno-rtti -DWIN32_LEAN_AND_MEAN -D_WIN32_WINNT=0x0501 -I"$root" -I"$root/format")
link=(-mwindows -static -static-libgcc -static-libstdc++ -s -Wl,-u,_WinMain@16)

# build NAME ZLIB COMPILE-FLAGS... -- LINK-FLAGS...
build() {
  local name="$1" zlib="$2"
  shift 2
  local flags=() extra=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do flags+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  extra=("$@")
  local dir="$work/$name"
  mkdir -p "$dir"
  local include="/usr/i686-w64-mingw32/include"
  [ "$zlib" = inflate ] && include="$inflate_dir/include"
  printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -I{} sh -c \
    "$cxx ${common[*]} -I$include ${flags[*]} -c {} -o $dir/\$(basename {} .cpp).o"
  local library="/usr/i686-w64-mingw32/lib/libz.a"
  [ "$zlib" = inflate ] && library="$inflate_dir/lib/libz-inflate.a"
  # As in the real build, the objects come from a library, so that only the
  # ones the stub calls are linked.
  i686-w64-mingw32-ar rcs "$dir/libstub.a" "$dir"/*.o
  "$cxx" "${link[@]}" "${extra[@]}" -o "$dir/sfxstub.exe" "$work/resources.o" "$dir/libstub.a" "$library" \
    -luser32 -lgdi32 -lkernel32
  stat -c %s "$dir/sfxstub.exe"
}

unwind=(-fasynchronous-unwind-tables)
small=(-fno-asynchronous-unwind-tables)
sections=(-ffunction-sections -fdata-sections)
mingw_printf=(-D__USE_MINGW_ANSI_STDIO=1)
msvcrt_printf=(-D__USE_MINGW_ANSI_STDIO=0)

rows=()
row() { # label, bytes
  rows+=("$1|$2")
}
row "-O2, mingw's printf, Debian's libz.a" \
    "$(build a full -O2 "${unwind[@]}" "${mingw_printf[@]}")"
row "-Os" \
    "$(build b full -Os "${unwind[@]}" "${mingw_printf[@]}")"
row "+ no unwind tables" \
    "$(build c full -Os "${small[@]}" "${mingw_printf[@]}")"
row "+ function and data sections, --gc-sections" \
    "$(build d full -Os "${small[@]}" "${sections[@]}" "${mingw_printf[@]}" -- -Wl,--gc-sections)"
row "+ msvcrt's printf (__USE_MINGW_ANSI_STDIO=0)" \
    "$(build e full -Os "${small[@]}" "${sections[@]}" "${msvcrt_printf[@]}" -- -Wl,--gc-sections)"
row "+ zlib's inflate side from Debian's zlib source (-Os, sections, NO_GZIP)" \
    "$(build f inflate -Os "${small[@]}" "${sections[@]}" "${msvcrt_printf[@]}" -- -Wl,--gc-sections)"

shipped="$(stat -c %s "$SFX_DIST_DIR/sfxstub.exe")"
sections_of() { # exe: name and size in bytes of each section
  i686-w64-mingw32-objdump -h "$1" | awk '/^ +[0-9]+ / { print $2, $3 }' \
    | while read -r section hex; do printf '%-10s %6d\n' "$section" "$((16#$hex))"; done
}
resources="$(sections_of "$SFX_DIST_DIR/sfxstub.exe" | awk '$1 == ".rsrc" { print $2 }')"

report="$work/report.md"
{
  echo "Stub size, measured $(date -u '+%Y-%m-%d %H:%M UTC') ($("$cxx" -dumpfullversion), $(sed -n 1p "$inflate_dir/RECIPE")):"
  echo
  echo "| build of sfxstub.exe | bytes | gained |"
  echo "|---|---:|---:|"
  previous=""
  for entry in "${rows[@]}"; do
    label="${entry%|*}"
    bytes="${entry##*|}"
    gain=""
    [ -n "$previous" ] && gain="$((previous - bytes))"
    echo "| $label | $bytes | $gain |"
    previous="$bytes"
  done
  echo "| dist/sfxstub.exe as cmake/Stub.cmake builds it | $shipped | |"
  echo
  echo "Resources (.rsrc: strings, dialogs, icons, descriptor placeholder) take $resources bytes of the image."
  if [ "$shipped" -le "$goal" ]; then
    echo "Goal sfxstub.exe <= 48 KB ($goal bytes): met ($shipped bytes)."
  else
    echo "Goal sfxstub.exe <= 48 KB ($goal bytes): NOT met ($shipped bytes)."
  fi
  echo
  echo "Sections of dist/sfxstub.exe:"
  echo
  echo '```'
  sections_of "$SFX_DIST_DIR/sfxstub.exe"
  echo '```'
} >"$report"
cat "$report"

python3 - "$results" "$report" <<'EOF'
import sys
from pathlib import Path
results, report = Path(sys.argv[1]), Path(sys.argv[2]).read_text()
begin, end = "<!-- size:begin -->", "<!-- size:end -->"
text = results.read_text() if results.exists() else "# Benchmark\n"
if begin in text and end in text:
    text = text[:text.index(begin) + len(begin)] + "\n" + report + text[text.index(end):]
else:
    text += f"\n{begin}\n{report}{end}\n"
results.write_text(text)
EOF
