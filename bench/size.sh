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

common=(-DNDEBUG -fno-exceptions -fno-rtti -DWIN32_LEAN_AND_MEAN -D_WIN32_WINNT=0x0501 -I"$root" -I"$root/format")
link=(-mwindows -static -static-libgcc -static-libstdc++ -s -Wl,-u,_WinMain@16)

# zlib variants built here from the cached sources: "debian" is Debian's
# libz.a; "inflate" the set-up's build (BUILDFIXED: the fixed Huffman
# tables made at run time, in .bss, rather than stored); "inflate-stored"
# the same with the fixed tables stored; "inflate-os" the set-up's build all
# at -Os; "inflate-bytewise" with the CRC-32 a byte at a time (one 1 KB table
# instead of the braided tables). As in the set-up's build, inflate.c gets
# no data sections when its tables are made at run time: mingw's GCC would
# store them zero-filled in the file.
zlib_variant() { # name extra-flags fast-sources...
  local name="$1" extra="$2"
  shift 2
  local dir="$work/zlib-$name" source opt f sections
  mkdir -p "$dir"
  for source in inflate.c inftrees.c inffast.c adler32.c crc32.c zutil.c; do
    opt=-Os
    for f in "$@"; do [ "$f" = "$source" ] && opt=-O2; done
    sections=-fdata-sections
    [ "$source" = inflate.c ] && [[ "$extra" == *BUILDFIXED* ]] && sections=
    i686-w64-mingw32-gcc $opt $extra -ffunction-sections $sections -fno-asynchronous-unwind-tables -DNO_GZIP \
      -I"$inflate_dir/source" -c "$inflate_dir/source/$source" -o "$dir/${source%.c}.o"
  done
  i686-w64-mingw32-ar rcs "$dir/libz.a" "$dir"/*.o
}
zlib_variant stored "" inffast.c crc32.c
zlib_variant os -DBUILDFIXED
zlib_variant bytewise "-DBUILDFIXED -DZ_TESTW=" inffast.c crc32.c
zlib_library() { # variant
  case "$1" in
    debian) echo /usr/i686-w64-mingw32/lib/libz.a ;;
    inflate) echo "$inflate_dir/lib/libz-inflate.a" ;;
    inflate-stored) echo "$work/zlib-stored/libz.a" ;;
    inflate-os) echo "$work/zlib-os/libz.a" ;;
    inflate-bytewise) echo "$work/zlib-bytewise/libz.a" ;;
  esac
}

# "own-entry": the stub's own entry point (shell/Entry.cpp, among the
# sources of every row) in place of mingw's start-up code, linked as
# cmake/Stub.cmake links it.

# build NAME ZLIB COMPILE-FLAGS... [-- LINK-FLAGS...]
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
  [ "$zlib" != debian ] && include="$inflate_dir/include"
  printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -I{} sh -c \
    "$cxx ${common[*]} -I$include ${flags[*]} -c {} -o $dir/\$(basename {} .cpp).o"
  if [ "${extra[0]:-}" = own-entry ]; then
    extra=("${extra[@]:1}" -nostartfiles -Wl,-e,_StubEntry -Wl,-u,_StubEntry -Wl,--disable-auto-import)
  fi
  # As in the real build, the objects come from a library, so that only the
  # ones the stub calls are linked.
  i686-w64-mingw32-ar rcs "$dir/libstub.a" "$dir"/*.o
  "$cxx" "${link[@]}" "${extra[@]}" -o "$dir/sfxstub.exe" "$work/resources.o" "$dir/libstub.a" \
    "$(zlib_library "$zlib")" -luser32 -lgdi32 -lshell32 -lkernel32 -lgcc
  stat -c %s "$dir/sfxstub.exe"
}

unwind=(-fasynchronous-unwind-tables)
small=(-fno-asynchronous-unwind-tables)
mingw_printf=(-D__USE_MINGW_ANSI_STDIO=1)
msvcrt_printf=(-D__USE_MINGW_ANSI_STDIO=0)
stub_flags=(-Os "${small[@]}" -ffunction-sections "${msvcrt_printf[@]}")

rows=()
row() { # label, bytes
  rows+=("$1|$2")
}
row "-O2, mingw's printf, Debian's libz.a" \
    "$(build a debian -O2 "${unwind[@]}" "${mingw_printf[@]}")"
row "-Os" \
    "$(build b debian -Os "${unwind[@]}" "${mingw_printf[@]}")"
row "+ no unwind tables, no exceptions or RTTI" \
    "$(build c debian -Os "${small[@]}" "${mingw_printf[@]}")"
row "+ function sections, --gc-sections" \
    "$(build d debian -Os "${small[@]}" -ffunction-sections "${mingw_printf[@]}" -- -Wl,--gc-sections)"
row "+ msvcrt's printf (__USE_MINGW_ANSI_STDIO=0)" \
    "$(build e debian "${stub_flags[@]}" -- -Wl,--gc-sections)"
row "+ zlib's inflate side from Debian's zlib source (-Os, sections, NO_GZIP; inffast and crc32 at -O2)" \
    "$(build f inflate-stored "${stub_flags[@]}" -- -Wl,--gc-sections)"
row "+ zlib's fixed Huffman tables made at run time (BUILDFIXED)" \
    "$(build g inflate "${stub_flags[@]}" -- -Wl,--gc-sections)"
row "+ own entry point, no mingw start-up code (-nostartfiles): the build" \
    "$(build h inflate "${stub_flags[@]}" -- own-entry -Wl,--gc-sections)"

# Measured, not taken (the report says why).
others=()
other() { others+=("$1|$2"); }
other "with -fdata-sections as well (mingw stores zero-filled globals in the file)" \
      "$(build i inflate "${stub_flags[@]}" -fdata-sections -- own-entry -Wl,--gc-sections)"
other "zlib entirely at -Os (inflate_fast and crc32 slower)" \
      "$(build j inflate-os "${stub_flags[@]}" -- own-entry -Wl,--gc-sections)"
other "no base relocations (-Wl,--disable-reloc-section: no ASLR)" \
      "$(build k inflate "${stub_flags[@]}" -- own-entry -Wl,--gc-sections -Wl,--disable-reloc-section)"
other "zlib's CRC-32 a byte at a time (-DZ_TESTW=)" \
      "$(build m inflate-bytewise "${stub_flags[@]}" -- own-entry -Wl,--gc-sections)"
f_bytes="$(stat -c %s "$work/h/sfxstub.exe")"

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
  echo "Measured against the build's row, not taken:"
  echo
  echo "| variant | bytes | against the build |"
  echo "|---|---:|---:|"
  for entry in "${others[@]}"; do
    label="${entry%|*}"
    bytes="${entry##*|}"
    echo "| $label | $bytes | $((bytes - f_bytes)) |"
  done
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
