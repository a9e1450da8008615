# Sourced by the scripts that build a library from Debian's source package
# into a cache folder of their recipe's own (zlib-inflate.sh,
# libdeflate-mingw.sh); sets nothing on its own. The caller sets $cache (the
# cache) and $out (its recipe's folder there); the functions set $sudo, and
# $work, $src and $fetched as they say.
#
#   open_cache LOCK
#       makes the cache (through sudo where it must) and waits for the lock
#       named LOCK there: several build folders may run the set-up at once,
#       one builds, the others then find it done
#   recipe_built LIBRARY RECIPE
#       0 when $out holds LIBRARY (a path below it) built by RECIPE, the
#       second line of $out/RECIPE
#   fetch_work PACKAGE
#       a fresh $work folder beside $out, PACKAGE's source unpacked below it
#       in $src, and what was fetched in $fetched
#   commit_work RECIPE
#       writes $work/RECIPE and swaps $work in as $out by renames, so that a
#       build that links meanwhile finds one library or the other
#
#   enable_deb_src PACKAGE
#       makes apt-get source work: one deb-src entry for each Debian archive
#       the machine already takes binary packages from, unless apt knows the
#       source package PACKAGE already
#   fetch_source PACKAGE DIR
#       unpacks PACKAGE's newest source that the mirrors carry into DIR and
#       prints what it fetched ("zlib" or "zlib=1:1.2.13.dfsg-1"): a mirror
#       that lists a version it does not carry (a security archive without
#       its sources, say) falls back to the next one. Fails when none comes.

enable_deb_src() { # package
  if apt-cache showsrc "$1" 2>/dev/null | grep -q "^Package: $1\$"; then
    return 0
  fi
  local list=/etc/apt/sources.list.d/sfx-deb-src.sources file lines
  {
    for file in /etc/apt/sources.list.d/*.sources; do
      [ -f "$file" ] && [ "$file" != "$list" ] || continue
      # deb822 stanzas: the same stanza with Types: deb-src.
      awk 'BEGIN { RS = ""; ORS = "\n\n" }
           /(^|\n)Types:[^\n]*[[:space:]]deb([[:space:]]|$)/ && /debian/ {
             gsub(/Types:[^\n]*/, "Types: deb-src"); print }' "$file"
    done
  } | $sudo tee "$list.new" >/dev/null
  # One-line entries of sources.list.
  lines="$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null \
           | sed -n 's/^deb \(.*debian.*\)/deb-src \1/p' || true)"
  if [ -n "$lines" ]; then
    echo "$lines" | $sudo tee /etc/apt/sources.list.d/sfx-deb-src.list >/dev/null
  fi
  $sudo mv "$list.new" "$list"
  $sudo apt-get update -qq
}

fetch_source() { # package dir
  local package="$1" dir="$2" version wanted
  mkdir -p "$dir"
  for version in "" $(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -Vr -u); do
    wanted="$package${version:+=$version}"
    if (cd "$dir" && apt-get source -qq "$wanted" >/dev/null 2>&1); then
      echo "$wanted"
      return 0
    fi
    rm -rf "$dir" && mkdir -p "$dir"
  done
  echo "setup: apt-get source $package failed" >&2
  return 1
}

open_cache() { # lock
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo mkdir -p "$cache"
  [ -w "$cache" ] || $sudo chown "$(id -u):$(id -g)" "$cache"
  exec 9>"$cache/.$1.lock"
  flock 9
}

recipe_built() { # library recipe
  [ -f "$out/$1" ] && [ -f "$out/RECIPE" ] && [ "$(sed -n 2p "$out/RECIPE")" = "$2" ]
}

fetch_work() { # package
  enable_deb_src "$1"
  work="$out.work"
  rm -rf "$work"
  mkdir -p "$work"
  fetched="$(fetch_source "$1" "$work/src")"
  src="$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n 1)"
}

commit_work() { # recipe
  printf '%s\n%s\n' "$(basename "$src") from $fetched" "$1" >"$work/RECIPE"
  rm -rf "$work/src"
  rm -rf "$out.old"
  if [ -d "$out" ]; then mv "$out" "$out.old"; fi
  mv "$work" "$out"
  rm -rf "$out.old"
  echo "setup: $(sed -n 1p "$out/RECIPE") -> $out" >&2
}
