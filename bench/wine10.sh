#!/usr/bin/env bash
# The Windows-like row's Wine: Debian 13's Wine 10, whose message queues
# answer an empty-queue check from shared memory, in a minimal Debian 13
# tree made once with debootstrap and kept in a cache outside the work tree:
#
#   $SFX_CACHE_DIR/wine10-trixie/   (SFX_CACHE_DIR defaults to /var/cache/sfx)
#
# The tree holds wine and wine32 (i386 added inside it) and nothing of the
# project; bench/bench.py runs the same binaries in it through chroot, in a
# mount namespace of its own. A tree made by this same recipe is only
# checked. When the tree cannot be made (not root, no debootstrap, no
# network) this prints one line saying why and exits 3; the benchmark then
# skips the row.
set -euo pipefail

cache="${SFX_CACHE_DIR:-/var/cache/sfx}"
tree="$cache/wine10-trixie"
mirror="${SFX_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
recipe="debootstrap --variant=minbase trixie; dpkg --add-architecture i386; apt-get install --no-install-recommends wine wine32:i386"

skip() { echo "bench: Wine 10 row skipped: $*" >&2; exit 3; }

if [ -f "$tree/.recipe" ] && [ "$(cat "$tree/.recipe")" = "$recipe" ] && [ -x "$tree/usr/bin/wine" ]; then
  exit 0
fi

[ "$(id -u)" -eq 0 ] || skip "making the Debian 13 tree needs root (chroot, debootstrap)"
if ! command -v debootstrap >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null 2>&1 ||
    skip "debootstrap is missing and could not be installed"
fi

echo "bench: making the Debian 13 tree with Wine 10 in $tree (once; a few minutes)" >&2
work="$tree.new"
log="$cache/wine10-trixie.log"
mkdir -p "$cache"
rm -rf "$work"
: >"$log"
debootstrap --variant=minbase trixie "$work" "$mirror" >>"$log" 2>&1 ||
  skip "debootstrap of Debian 13 failed (no network?), see $log"

# apt inside the tree needs /proc and /dev; a mount namespace of its own
# takes them away again whatever happens.
cp /etc/resolv.conf "$work/etc/resolv.conf" 2>/dev/null || true
unshare -m --propagation private bash -c '
  set -e
  mount -t proc proc "$1/proc"
  mount --rbind /dev "$1/dev"
  chroot "$1" dpkg --add-architecture i386
  chroot "$1" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive chroot "$1" apt-get install -y -qq --no-install-recommends wine wine32:i386
  chroot "$1" apt-get clean
' _ "$work" >>"$log" 2>&1 || skip "installing Wine 10 in the Debian 13 tree failed, see $log"
[ -x "$work/usr/bin/wine" ] || skip "the Debian 13 tree has no /usr/bin/wine, see $log"

echo "$recipe" >"$work/.recipe"
rm -rf "$tree"
mv "$work" "$tree"
echo "bench: Wine $(chroot "$tree" dpkg-query -W -f '${Version}' wine) ready in $tree" >&2
