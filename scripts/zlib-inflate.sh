#!/usr/bin/env bash
# Builds zlib's inflate side for the stubs from Debian's zlib source package:
# 32-bit and 64-bit Windows, -Os, one section per function and per object so
# that the linker drops what the stub does not call, and NO_GZIP (raw deflate
# is all the stub reads). The result, for each processor a static library
# and its two headers, goes to a cache outside the work tree:
#
#   $SFX_CACHE_DIR/zlib-inflate-HASH/PROCESSOR/{lib/libz-inflate.a,include/zlib.h,include/zconf.h}
#   $SFX_CACHE_DIR/zlib-inflate-HASH/source/ (zlib's sources, for --library)
#
# PROCESSOR is i686 or x86_64, as CMake's CMAKE_SYSTEM_PROCESSOR names it
# in the two toolchain files.
#
# HASH is the start of this script's SHA-256: each recipe has a folder of
# its own, so that checkouts with different recipes on one machine never
# rebuild each other's library. Two more uses, which build nothing and need
# no root:
#
#   zlib-inflate.sh --folder
#       prints the recipe's folder (the root CMakeLists.txt links from it)
#   zlib-inflate.sh --library PROCESSOR OUT.a "DEFINES" [FAST-SOURCE...]
#       builds a variant of the library from the folder's sources by this
#       same recipe, with DEFINES in place of the recipe's and FAST-SOURCEs
#       at -O2 in place of its own (bench/size.sh measures the variants)
#
# (SFX_CACHE_DIR defaults to /var/cache/sfx.) sfxpack keeps Debian's full
# libz.a, which it needs for deflate. Run by setup.sh; when the library is
# there and was built by this same recipe it only checks, in well under a
# second.
set -euo pipefail

cache="${SFX_CACHE_DIR:-/var/cache/sfx}"
out="$cache/zlib-inflate-$(sha256sum "${BASH_SOURCE[0]}" | cut -c1-12)"
processors=(i686 x86_64)
# The sources that inflate, crc32 and the default allocator need; nothing
# of deflate, gz* or infback.
sources=(inflate.c inftrees.c inffast.c adler32.c crc32.c zutil.c)
cflags=(-ffunction-sections -DNO_GZIP -Wall)
# BUILDFIXED: the fixed Huffman tables are made once at run time, in .bss,
# rather than stored (2 KB less in the file; the stub is single-threaded).
# DYNAMIC_CRC_TABLE: the same for the CRC-32's tables (5 KB: the table of
# bytes and the braided tables that let crc32 take four bytes a step), made
# once at the first call; the speed of the CRC-32 stays.
defines="-DBUILDFIXED -DDYNAMIC_CRC_TABLE"
# The 32-bit stub carries no unwind data. The 64-bit one keeps it: the x64
# calling convention wants a function table entry for every function that
# is not a leaf, which exception dispatch, debuggers and crash reports walk.
# On x86-64, -mcmodel=small as the stub's own code (stub/CMakeLists.txt).
processor_flags() { # processor
  if [ "$1" = i686 ]; then echo -fno-asynchronous-unwind-tables; else echo -mcmodel=small; fi
}
# One section per object as well, so that unused tables are dropped; but not
# for inflate.c and crc32.c when their tables are made at run time: mingw's
# GCC would then store the zero-filled tables in the file's initialised data
# instead of .bss.
data_sections() { # source defines
  case "$1" in
    inflate.c) [[ "$2" == *BUILDFIXED* ]] || echo -fdata-sections ;;
    crc32.c) [[ "$2" == *DYNAMIC_CRC_TABLE* ]] || echo -fdata-sections ;;
    *) echo -fdata-sections ;;
  esac
}
# The two inner loops, inflate_fast and the CRC-32, are built for speed: at
# -Os they cost the stub about a third more time for a few hundred bytes
# saved (bench/results.md). Everything else is built for size.
fast=(inffast.c crc32.c)

# The recipe itself: the library at OUT.a from the zlib sources in SRC.
build_library() { # processor src out.a defines fast-sources...
  local processor="$1" src="$2" library="$3" variant="$4" objects source opt f
  shift 4
  objects="$(dirname "$library")/obj"
  mkdir -p "$objects"
  for source in "${sources[@]}"; do
    opt=-Os
    for f in "$@"; do [ "$f" = "$source" ] && opt=-O2; done
    # shellcheck disable=SC2046,SC2086 # no flag or one; the defines split
    "$processor-w64-mingw32-gcc" "$opt" $(data_sections "$source" "$variant") $(processor_flags "$processor") \
      "${cflags[@]}" $variant -I"$src" -c "$src/$source" -o "$objects/${source%.c}.o"
  done
  # D: zero times, owners and modes for the members (Debian's default,
  # spelled out). With it, and with no -g (no folder name in the objects),
  # every build of this recipe gives the same bytes, in any folder.
  rm -f "$library"
  "$processor-w64-mingw32-ar" rcsD "$library" "$objects/"*.o
  rm -rf "$objects"
}

case "${1:-}" in
  --folder)
    echo "$out"
    exit 0 ;;
  --library)
    [ $# -ge 4 ] || { echo "usage: zlib-inflate.sh --library PROCESSOR OUT.a DEFINES [FAST-SOURCE...]" >&2; exit 2; }
    [ -d "$out/source" ] || { echo "zlib-inflate.sh: $out/source is missing: run ./sfx setup" >&2; exit 1; }
    processor="$2" library="$3" variant="$4"
    shift 4
    mkdir -p "$(dirname "$library")"
    build_library "$processor" "$out/source" "$library" "$variant" "$@"
    exit 0 ;;
  "") ;;
  *)
    echo "usage: zlib-inflate.sh [--folder | --library PROCESSOR OUT.a DEFINES [FAST-SOURCE...]]" >&2
    exit 2 ;;
esac

recipe="$(i686-w64-mingw32-gcc -dumpfullversion) ${cflags[*]} $defines ${sources[*]} -O2:${fast[*]} -fdata-sections:by-defines i686:-fno-asynchronous-unwind-tables x86_64:-mcmodel=small ${processors[*]} +source"

# shellcheck source=scripts/debian-source.sh
. "$(dirname "${BASH_SOURCE[0]}")/debian-source.sh"
open_cache zlib-inflate
recipe_built x86_64/lib/libz-inflate.a "$recipe" && exit 0

echo "setup: building zlib's inflate side from Debian's zlib source package" >&2
fetch_work zlib

for processor in "${processors[@]}"; do
  target="$work/$processor"
  mkdir -p "$target/lib" "$target/include"
  build_library "$processor" "$src" "$target/lib/libz-inflate.a" "$defines" "${fast[@]}"
  cp "$src/zlib.h" "$src/zconf.h" "$target/include/"
done
# The sources stay for --library, which builds other variants.
mkdir -p "$work/source"
cp "$src"/*.c "$src"/*.h "$work/source/"
commit_work "$recipe"
