#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and the
# machine lacks. Safe to run again: when everything is present it only checks.
# wine32 is installed on every host, though a kernel without 32-bit support
# cannot run it: ./sfx tries it and then runs the 64-bit side alone.
set -euo pipefail

packages=(
  cmake g++ make zlib1g-dev libdeflate-dev libssl-dev googletest
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 libz-mingw-w64-dev
  wine wine32:i386 wine64
  xvfb xdotool imagemagick
  zip unzip
  libcli11-dev nlohmann-json3-dev
  python3-pytest python3-pytest-xdist
  dpkg-dev lintian nsis time wixl 7zip
  openssl osslsigncode
  clang libclang-rt-14-dev
  locales
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# The double-byte tests run Wine under code page 932, which needs the
# Shift JIS locale (Debian does not list it among the supported ones).
if ! locale -a 2>/dev/null | grep -qix 'ja_JP\.sjis'; then
  echo "setup: generating the ja_JP.SJIS locale" >&2
  $sudo localedef -i ja_JP -f SHIFT_JIS --no-warnings=ascii ja_JP.SJIS
fi

bash "$(dirname "$0")/zlib-inflate.sh"
bash "$(dirname "$0")/libdeflate-mingw.sh"
