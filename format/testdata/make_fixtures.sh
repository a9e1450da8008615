#!/usr/bin/env bash
# Makes the ZIP fixtures of ZipReader_test.cpp with real writers: Info-ZIP
# zip (to a file with extra fields and an archive comment, and to a pipe)
# and Python's zipfile (to a file and to a non-seekable stream, which gives
# data descriptors). Run from anywhere; writes next to this script.
# The contents come from the same generator as the test's TextOf().
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

text() { # length -> stdout: letters a-p from a 31-bit LCG, a newline every 60
  /usr/bin/python3 -c '
import sys
n = int(sys.argv[1]); x = 1; out = bytearray()
for i in range(n):
    x = (x * 1103515245 + 12345) & 0x7FFFFFFF
    out.append(10 if i % 61 == 60 else 97 + ((x >> 16) & 15))
sys.stdout.buffer.write(out)' "$1"
}

cd "$work"
mkdir sub
text 9000 >sub/text.txt
printf 'hi\n' >short.txt
: >empty.txt
touch -d '2024-02-29 13:45:58' sub/text.txt short.txt empty.txt sub

rm -f "$here/infozip.zip"
echo "fixture comment" | zip -q -z "$here/infozip.zip" sub sub/text.txt short.txt empty.txt
text 3000 >sub/text.txt
touch -d '2024-02-29 13:45:58' sub/text.txt
zip -q - sub/text.txt short.txt | cat >"$here/infozip_stream.zip"

/usr/bin/python3 - "$here" <<'PY'
import io, sys, zipfile
here = sys.argv[1]
text = open("sub/text.txt", "rb").read()

class Unseekable(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)

def fill(z, stream):
    if stream:
        # A directory entry written as a bare name: no directory attribute.
        z.writestr(zipfile.ZipInfo("sub/", (2024, 2, 29, 13, 45, 58)), b"")
    else:
        z.mkdir("sub")
    info = zipfile.ZipInfo("sub/text.txt", (2024, 2, 29, 13, 45, 58))
    info.compress_type = zipfile.ZIP_DEFLATED
    with z.open(info, "w") as f:
        f.write(text)
    z.writestr(zipfile.ZipInfo("short.txt", (2024, 2, 29, 13, 45, 58)), b"hi\n", zipfile.ZIP_STORED)
    z.writestr(zipfile.ZipInfo("empty.txt", (2024, 2, 29, 13, 45, 58)), b"")

with zipfile.ZipFile(here + "/python.zip", "w", zipfile.ZIP_DEFLATED) as z:
    fill(z, False)
with open(here + "/python_stream.zip", "wb") as raw:
    with zipfile.ZipFile(Unseekable(raw), "w", zipfile.ZIP_DEFLATED) as z:
        fill(z, True)
PY
