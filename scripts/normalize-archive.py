#!/usr/bin/env python3
"""Rewrites a .deb or a .zip that cpack made so that its bytes depend on its
contents alone.

    normalize-archive.py --epoch SECONDS ARCHIVE...

cpack takes the order of the entries, their owners, modes and times from
the staging folder on disk, writes the builder's user and group into every
zip entry and the zip's DOS times in the local time zone, and gives the
members of a .deb the modes of its temporary files: two builds of one
commit differ with the file system, the user, the umask, the time zone and
the time of day. The rewrite keeps every name, file's data, link target and
compression method, and fixes the rest:

- entries in the order of their names;
- every time SECONDS (a zip's DOS time in UTC, at least 1980-01-01, the
  first time it can hold);
- owner root (0) and group root (0); a zip entry carries no owner at all,
  nor any other extra field;
- modes 755 for folders and for files with any execute bit, 644 for other
  files, 777 for links.

A .deb's tar members are compressed again (gzip at level 9 without a name
or time, xz at its default preset, bzip2); a zip's deflated entries are
deflated again at level 9. The result replaces the archive by a rename.
"""
import argparse
import bz2
import gzip
import io
import lzma
import os
import stat
import sys
import tarfile
import time
import zipfile
from pathlib import Path

FIRST_DOS_TIME = 315532800  # 1980-01-01 00:00:00 UTC


def permissions(is_folder: bool, is_link: bool, mode: int) -> int:
    """The permission bits of an entry: 755, 644 or, for a link, 777."""
    if is_link:
        return 0o777
    return 0o755 if is_folder or mode & 0o111 else 0o644


# zip


def normalize_zip(data: bytes, epoch: int) -> bytes:
    date_time = time.gmtime(max(epoch, FIRST_DOS_TIME))[:6]
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(data)) as source, zipfile.ZipFile(out, "w") as target:
        for entry in sorted(source.infolist(), key=lambda entry: entry.filename):
            mode = entry.external_attr >> 16
            kind = stat.S_IFDIR if entry.is_dir() else stat.S_IFLNK if stat.S_ISLNK(mode) else stat.S_IFREG
            mode = kind | permissions(entry.is_dir(), kind == stat.S_IFLNK, mode)
            info = zipfile.ZipInfo(entry.filename, date_time)
            info.create_system = 3  # Unix: the high 16 bits of the attributes are its mode
            info.external_attr = (mode << 16) | (0x10 if entry.is_dir() else 0)  # 0x10: MS-DOS folder
            if entry.is_dir() or entry.compress_type == zipfile.ZIP_STORED:
                target.writestr(info, source.read(entry), zipfile.ZIP_STORED)
            else:
                target.writestr(info, source.read(entry), zipfile.ZIP_DEFLATED, 9)
        target.comment = source.comment
    return out.getvalue()


# deb: an ar archive of debian-binary, control.tar.* and data.tar.*

AR_MAGIC = b"!<arch>\n"
AR_HEADER_SIZE = 60


def read_ar(data: bytes) -> list:
    """[(raw 16-byte name, data)] of the members of an ar archive."""
    if not data.startswith(AR_MAGIC):
        raise ValueError("not an ar archive")
    members = []
    position = len(AR_MAGIC)
    while position < len(data):
        header = data[position:position + AR_HEADER_SIZE]
        if len(header) < AR_HEADER_SIZE or header[58:60] != b"`\n":
            raise ValueError(f"bad ar member header at offset {position}")
        size = int(header[48:58])
        start = position + AR_HEADER_SIZE
        members.append((header[:16], data[start:start + size]))
        position = start + size + (size & 1)
    return members


def write_ar(members: list, epoch: int) -> bytes:
    out = bytearray(AR_MAGIC)
    for name, body in members:
        fields = f"{epoch:<12}{0:<6}{0:<6}{0o100644:<8o}{len(body):<10}".encode()
        out += name + fields + b"`\n" + body + (b"\n" if len(body) & 1 else b"")
    return bytes(out)


COMPRESSORS = {
    ".tar": lambda data: data,
    ".gz": lambda data: gzip.compress(data, compresslevel=9, mtime=0),
    ".xz": lambda data: lzma.compress(data, format=lzma.FORMAT_XZ),
    ".bz2": lambda data: bz2.compress(data, 9),
}


def normalize_tar(data: bytes, epoch: int) -> bytes:
    out = io.BytesIO()
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:*") as source, \
            tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as target:
        for member in sorted(source.getmembers(), key=lambda member: member.name):
            content = source.extractfile(member) if member.isfile() else None
            member.uid = member.gid = 0
            member.uname = member.gname = "root"
            member.mtime = epoch
            member.mode = permissions(member.isdir(), member.issym(), member.mode)
            member.pax_headers = {}
            target.addfile(member, content)
    return out.getvalue()


def normalize_deb(data: bytes, epoch: int) -> bytes:
    members = []
    for name, body in read_ar(data):
        text = name.decode("ascii").strip().rstrip("/")
        if text.startswith(("control.tar", "data.tar")):
            suffix = Path(text).suffix
            if suffix not in COMPRESSORS:
                raise ValueError(f"{text}: compression {suffix} is not supported")
            body = COMPRESSORS[suffix](normalize_tar(body, epoch))
        members.append((name, body))
    return write_ar(members, epoch)


def normalize(path: Path, epoch: int):
    data = path.read_bytes()
    if path.suffix == ".zip":
        result = normalize_zip(data, epoch)
    elif path.suffix == ".deb":
        result = normalize_deb(data, epoch)
    else:
        raise ValueError("neither a .zip nor a .deb")
    temporary = path.with_name(path.name + ".normalizing")
    temporary.write_bytes(result)
    os.replace(temporary, path)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--epoch", type=int, required=True, help="seconds since 1970 (UTC) for every time")
    parser.add_argument("archives", nargs="+", type=Path)
    options = parser.parse_args()
    for path in options.archives:
        try:
            normalize(path, options.epoch)
        except (OSError, ValueError, tarfile.TarError, zipfile.BadZipFile) as error:
            print(f"normalize-archive: {path}: {error}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
