#!/usr/bin/env bash
# The stub's size, step by step: the stub's own sources are built again for
# each row, from a plain -O2 build up to the build that stub/CMakeLists.txt
# makes, and each row's sfxstub.exe (resources and manifest included) is
# measured. Written to bench/results.md between its size markers.
#
# The sources and every flag come from the cross tree's stub-recipe.sh,
# which stub/CMakeLists.txt writes: a row is that build less the steps it has
# not taken yet, so the last row is the build itself.
set -euo pipefail
: "${SFX_ROOT:?run through ./sfx bench}" "${SFX_BUILD_DIR:?}" "${SFX_DIST_DIR:?}"

root="$SFX_ROOT"
work="$SFX_BUILD_DIR/bench/size"
results="$root/bench/results.md"
recipe="$SFX_BUILD_DIR/cross/stub-recipe.sh"
cxx=i686-w64-mingw32-g++-posix
goal=53248  # the limit tests/test_stub_image.py holds the stub to

[ -f "$recipe" ] || { echo "size.sh: $recipe is missing: run ./sfx build" >&2; exit 1; }
# shellcheck source=/dev/null
source "$recipe"
# The library is PROCESSOR/lib/libz-inflate.a below the recipe's folder.
inflate_dir="$(dirname "$(dirname "$(dirname "$zlib_inflate")")")"

rm -rf "$work"
mkdir -p "$work"
i686-w64-mingw32-windres -I"$root" -I"$root/stub/resources" "$root/stub/resources/sfxstub.rc" -O coff -o "$work/resources.o"

# zlib variants built from the cached sources by the set-up's own recipe
# (scripts/zlib-inflate.sh --library): "debian" is Debian's libz.a;
# "inflate" the set-up's build (BUILDFIXED and DYNAMIC_CRC_TABLE: the fixed
# Huffman tables and the CRC-32's tables made at run time, in .bss, rather
# than stored); "inflate-stored" with both kinds of tables stored;
# "inflate-crc-stored" with the CRC-32's tables stored; "inflate-os" the
# set-up's build all at -Os; "inflate-bytewise" with the CRC-32 a byte at a
# time (one 1 KB table instead of the braided tables).
zlib_variant() { # name defines fast-sources...
  local name="$1"
  shift
  bash "$root/scripts/zlib-inflate.sh" --library i686 "$work/zlib-$name/libz.a" "$@"
}
zlib_variant stored "" inffast.c crc32.c
zlib_variant crc-stored -DBUILDFIXED inffast.c crc32.c
zlib_variant os "-DBUILDFIXED -DDYNAMIC_CRC_TABLE"
zlib_variant bytewise "-DBUILDFIXED -DDYNAMIC_CRC_TABLE -DZ_TESTW=" inffast.c crc32.c
zlib_library() { # variant
  case "$1" in
    debian) echo "$zlib_debian" ;;
    inflate) echo "$zlib_inflate" ;;
    inflate-stored) echo "$work/zlib-stored/libz.a" ;;
    inflate-crc-stored) echo "$work/zlib-crc-stored/libz.a" ;;
    inflate-os) echo "$work/zlib-os/libz.a" ;;
    inflate-bytewise) echo "$work/zlib-bytewise/libz.a" ;;
  esac
}

# The steps of the ladder, each named by the flags of the build's that it
# brings; a row without a step has what stands after "without" instead:
#   o2       -Os                            without: -O2
#   unwind   -fno-asynchronous-unwind-tables,
#            -fno-exceptions, -fno-rtti     without: -fasynchronous-unwind-tables
#   sections -ffunction-sections, -fdata-sections, -Wl,--gc-sections
#   printf   -D__USE_MINGW_ANSI_STDIO=0     without: =1 (mingw's own printf)
#   entry    the stub's own entry point (stub/startup/Entry.cpp) in place of
#            mingw's start-up code: -nostartfiles, -Wl,-e,_StubEntry,
#            -Wl,-u,_StubEntry, -Wl,--disable-auto-import
# The zlib library is a row's own choice.
without_steps() { # "steps not taken" flag...: the flags, one a line
  local steps=" $1 " flag
  shift
  for flag in "$@"; do
    if [[ "$steps" == *" o2 "* ]] && [ "$flag" = -Os ]; then
      flag=-O2
    fi
    if [[ "$steps" == *" unwind "* ]]; then
      case "$flag" in
        -fno-asynchronous-unwind-tables) flag=-fasynchronous-unwind-tables ;;
        -fno-exceptions | -fno-rtti) continue ;;
      esac
    fi
    if [[ "$steps" == *" sections "* ]]; then
      case "$flag" in -ffunction-sections | -fdata-sections | -Wl,--gc-sections) continue ;; esac
    fi
    if [[ "$steps" == *" printf "* ]] && [ "$flag" = -D__USE_MINGW_ANSI_STDIO=0 ]; then
      flag=-D__USE_MINGW_ANSI_STDIO=1
    fi
    if [[ "$steps" == *" entry "* ]]; then
      case "$flag" in -nostartfiles | -Wl,-e,_StubEntry | -Wl,-u,_StubEntry | -Wl,--disable-auto-import) continue ;; esac
    fi
    printf '%s\n' "$flag"
  done
}

# Compiles sources in order into objects in a folder and an archive of
# them, as the build's libraries are: only the objects the stub calls are
# linked, in the build's order.
archive() { # archive flags-file sources...
  local library="$1" flags="$2" dir="${1%.a}" i=0 source
  shift 2
  mkdir -p "$dir"
  local objects=() pairs=()
  for source in "$@"; do
    objects+=("$dir/$(printf %02d "$i")-$(basename "${source%.cpp}").o")
    pairs+=("$source" "${objects[-1]}")
    i=$((i + 1))
  done
  printf '%s\n' "${pairs[@]}" | xargs -d '\n' -P "$(nproc)" -n 2 sh -c 'exec "$0" "@$1" -c "$2" -o "$3"' "$cxx" "$flags"
  i686-w64-mingw32-ar rcs "$library" "${objects[@]}"
}

# build NAME ZLIB "STEPS NOT TAKEN" [COMPILE-FLAGS...] [-- LINK-FLAGS...]:
# the row's sfxstub.exe; prints its size.
build() {
  local name="$1" zlib="$2" untaken="$3"
  shift 3
  local extra=() extra_link=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do extra+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  extra_link=("$@")
  local dir="$work/$name" common=("${compile_flags[@]}" "${definitions[@]}" "${include_folders[@]}")
  mkdir -p "$dir"
  without_steps "$untaken" "${common[@]}" "${stub_options[@]}" "${extra[@]}" >"$dir/stub.flags"
  without_steps "$untaken" "${common[@]}" "${format_options[@]}" >"$dir/format.flags"
  archive "$dir/libstub.a" "$dir/stub.flags" "${stub_sources[@]}"
  archive "$dir/libformat.a" "$dir/format.flags" "${format_sources[@]}"
  local link
  mapfile -t link < <(without_steps "$untaken" "${link_options[@]}" "${extra_link[@]}")
  "$cxx" "${link[@]}" -o "$dir/sfxstub.exe" "$work/resources.o" "$dir/libstub.a" "$dir/libformat.a" \
    "$(zlib_library "$zlib")" "${libraries[@]}"
  stat -c %s "$dir/sfxstub.exe"
}

rows=()
row() { # label, bytes
  rows+=("$1|$2")
}
row "-O2, mingw's printf, Debian's libz.a" \
    "$(build a debian "o2 unwind sections printf entry")"
row "-Os" \
    "$(build b debian "unwind sections printf entry")"
row "+ no unwind tables, no exceptions or RTTI" \
    "$(build c debian "sections printf entry")"
row "+ function sections, --gc-sections" \
    "$(build d debian "printf entry")"
row "+ msvcrt's printf (__USE_MINGW_ANSI_STDIO=0)" \
    "$(build e debian "entry")"
row "+ zlib's inflate side from Debian's zlib source (-Os, sections, NO_GZIP; inffast and crc32 at -O2)" \
    "$(build f inflate-stored "entry")"
row "+ zlib's fixed Huffman tables made at run time (BUILDFIXED)" \
    "$(build g inflate-crc-stored "entry")"
row "+ zlib's CRC-32 tables made at run time (DYNAMIC_CRC_TABLE)" \
    "$(build g2 inflate "entry")"
row "+ own entry point, no mingw start-up code (-nostartfiles): the build" \
    "$(build h inflate "")"

# Measured, not taken (the report says why).
others=()
other() { others+=("$1|$2"); }
other "with -fdata-sections for the stub's own sources as well (mingw stores zero-filled globals in the file)" \
      "$(build i inflate "" -fdata-sections)"
other "zlib entirely at -Os (inflate_fast and crc32 slower)" \
      "$(build j inflate-os "")"
other "no base relocations (-Wl,--disable-reloc-section: no ASLR)" \
      "$(build k inflate "" -- -Wl,--disable-reloc-section)"
other "zlib's CRC-32 a byte at a time (-DZ_TESTW=)" \
      "$(build m inflate-bytewise "")"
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
  echo "| dist/sfxstub.exe as stub/CMakeLists.txt builds it | $shipped | |"
  echo "| dist/sfxstub64.exe, the same sources for x64 (unwind data kept, -mcmodel=small, the unwind entries of dropped functions discarded) | $(stat -c %s "$SFX_DIST_DIR/sfxstub64.exe") | |"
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
    echo "Goal sfxstub.exe <= 52 KB ($goal bytes): met ($shipped bytes)."
  else
    echo "Goal sfxstub.exe <= 52 KB ($goal bytes): NOT met ($shipped bytes)."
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
