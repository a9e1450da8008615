#!/usr/bin/env bash
# Builds libdeflate for sfxpack.exe from Debian's libdeflate source package:
# the static library of 32-bit and 64-bit Windows, with the flags of
# libdeflate's own Makefile (-O2 -fomit-frame-pointer -std=c99), from the
# sources that its Makefile puts into the library. Debian has no mingw
# build of it; the Linux sfxpack links Debian's libdeflate-dev. Both are
# the same release of the same source, and libdeflate's output depends on
# its source and level alone (integer arithmetic only), so sfxpack and
# sfxpack.exe write the same bytes. The result goes to a cache outside the
# work tree:
#
#   $SFX_CACHE_DIR/libdeflate-HASH/PROCESSOR/{lib/libdeflate.a,include/libdeflate.h}
#
# PROCESSOR is i686 or x86_64, as CMake's CMAKE_SYSTEM_PROCESSOR names it
# in the two toolchain files; HASH is the start of this script's SHA-256,
# so that checkouts with different recipes on one machine never rebuild each
# other's library (SFX_CACHE_DIR defaults to /var/cache/sfx).
#
#   libdeflate-mingw.sh --folder
#       prints the recipe's folder (the root CMakeLists.txt links from it)
#
# Run by setup.sh; when the library is there and was built by this same
# recipe it only checks, in well under a second.
set -euo pipefail

cache="${SFX_CACHE_DIR:-/var/cache/sfx}"
out="$cache/libdeflate-$(sha256sum "${BASH_SOURCE[0]}" | cut -c1-12)"
processors=(i686 x86_64)
# The library's sources as its Makefile lists them (compression,
# decompression, the zlib and gzip wrappers, the checksums), with the CPU
# feature probe of x86 alone: these are x86 processors.
sources=(lib/deflate_compress.c lib/deflate_decompress.c lib/utils.c lib/adler32.c lib/crc32.c
         lib/zlib_compress.c lib/zlib_decompress.c lib/gzip_compress.c lib/gzip_decompress.c
         lib/x86/cpu_features.c)
# The Makefile's flags less its warnings, and without -fvisibility=hidden,
# which means nothing in a static library for Windows.
cflags=(-O2 -fomit-frame-pointer -std=c99 -D_ANSI_SOURCE)

case "${1:-}" in
  --folder)
    echo "$out"
    exit 0 ;;
  "") ;;
  *)
    echo "usage: libdeflate-mingw.sh [--folder]" >&2
    exit 2 ;;
esac

recipe="$(i686-w64-mingw32-gcc -dumpfullversion) ${cflags[*]} ${sources[*]} ${processors[*]}"

# shellcheck source=scripts/debian-source.sh
. "$(dirname "${BASH_SOURCE[0]}")/debian-source.sh"
open_cache libdeflate
recipe_built x86_64/lib/libdeflate.a "$recipe" && exit 0

echo "setup: building libdeflate for Windows from Debian's libdeflate source package" >&2
fetch_work libdeflate

for processor in "${processors[@]}"; do
  target="$work/$processor"
  objects="$target/obj"
  mkdir -p "$objects" "$target/lib" "$target/include"
  for source in "${sources[@]}"; do
    # One object per source, named by its path (two folders hold a
    # cpu_features.c).
    object="${source#lib/}"
    "$processor-w64-mingw32-gcc" "${cflags[@]}" -I"$src" -c "$src/$source" -o "$objects/${object//\//_}.o"
  done
  # D: zero times, owners and modes for the members. With it, and with no
  # -g (no folder name in the objects), every build of this recipe gives
  # the same bytes, in any folder.
  "$processor-w64-mingw32-ar" rcsD "$target/lib/libdeflate.a" "$objects/"*.o
  rm -rf "$objects"
  cp "$src/libdeflate.h" "$target/include/"
done
commit_work "$recipe"
