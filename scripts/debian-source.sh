# Sourced by the scripts that build a library from Debian's source package
# (zlib-inflate.sh, libdeflate-mingw.sh); sets nothing on its own. Its
# functions use $sudo ("" or "sudo"), which the caller sets.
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
