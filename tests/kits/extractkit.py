"""Shared pieces of the extraction tests (options, working directory, driver,
reader, double-byte names): hand-made packages, ZIP archives with exactly the
features a case needs, and the expected texts of the stub's messages."""
import io
import re
import struct
import zipfile
from pathlib import Path

from conftest import STUB, read_log, run_stub, work_dir  # noqa: F401 (STUB and work_dir are used by the tests)
from kits import rawpkg

# Exit codes of the stub: a cancelled run, and every other failure.
EXIT_CANCELLED = 1602
EXIT_FAILED = 1603

MSG_BAD_PASSWORD = "You have entered an incorrect password."
MSG_CORRUPT = "This file is not the correct size or is corrupt, and is unusable."
MSG_NO_SPACE = "Could not find enough disk space for extracting files."


def msg_failed(outcome: int) -> str:
    return f"Extract failed: return from extract={outcome}"


def msg_decompress(path: str) -> str:
    return (f"The decompression of {path} failed. There may not be enough free disk space available in "
            "the TEMP directory.")


def msg_mkdir(path: str) -> str:
    return f"Could not create the directory {path}."


def msg_create(path: str, errno: int) -> str:
    return f"Could not create destination file {path}.  Error number: {errno}"


def in_run_folder(lines, temp) -> list:
    """Log lines with the run's own folder below TEMP (a folder, or the
    working directory the stub makes of it; the folder's name is the run's:
    "~ZV" and five hexadecimal digits) written as "{R}"."""
    base = work_dir(temp) if isinstance(temp, Path) else temp
    return [re.sub(re.escape(base) + r"~ZV[0-9A-F]{5}\\", "{R}", line) for line in lines]


def make(case_dir: Path, segments, name="pkg.exe", **descriptor) -> Path:
    """A package of the given segments (rawpkg.segment bytes)."""
    return rawpkg.make_package(STUB, case_dir / name, segments, **descriptor)


def one_file(case_dir: Path, name: bytes, data: bytes, entry=None, **descriptor) -> Path:
    """A package of one file: segment name, archive entry named after its
    file part (or entry)."""
    if entry is None:
        entry = name.rsplit(b"\\", 1)[-1]
    return make(case_dir, [rawpkg.segment(name, rawpkg.zip_one(entry, data))], **descriptor)


def run_silent(exe: Path, *args, **kwargs):
    """A silent run; returns (run, log lines)."""
    run = run_stub(exe, "-s", *args, **kwargs)
    log = exe.parent / "SETUP.LOG"
    return run, read_log(log) if log.exists() else None


def zip_entries(entries, comment=b"", stream=False) -> bytes:
    """A ZIP of several entries by Python's zipfile: (name, data) or (name,
    data, method, attrs, date_time). stream=True writes through a
    non-seekable stream, which sets general-purpose bit 3 and writes data
    descriptors after the data."""
    raw = io.BytesIO()

    class Unseekable(io.RawIOBase):
        def writable(self):
            return True

        def write(self, b):
            return raw.write(b)

    target = Unseekable() if stream else raw
    with zipfile.ZipFile(target, "w") as archive:
        for entry in entries:
            defaults = (None, None, zipfile.ZIP_DEFLATED, 0x20, (2020, 1, 2, 3, 4, 6))
            name, data, method, attrs, date_time = tuple(entry) + defaults[len(entry):]
            info = zipfile.ZipInfo(name, date_time=date_time)
            info.compress_type = method
            info.external_attr = attrs
            info.create_system = 0
            if stream:
                with archive.open(info, "w") as out:
                    out.write(data)
            else:
                archive.writestr(info, data)
        archive.comment = comment
    return raw.getvalue()


def patch_headers(archive: bytes, flags_or=0, method=None) -> bytes:
    """Sets general-purpose flag bits and the method in every local and
    central header."""
    data = bytearray(archive)
    for signature, flags_at, method_at in ((b"PK\3\4", 6, 8), (b"PK\1\2", 8, 10)):
        at = data.find(signature)
        while at >= 0:
            flags = struct.unpack_from("<H", data, at + flags_at)[0] | flags_or
            struct.pack_into("<H", data, at + flags_at, flags)
            if method is not None:
                struct.pack_into("<H", data, at + method_at, method)
            at = data.find(signature, at + 4)
    return bytes(data)


def rename_entry(archive: bytes, placeholder: bytes, name: bytes) -> bytes:
    """Replaces an entry's name in the local and central headers by raw
    bytes of the same length (zipfile writes non-ASCII names as UTF-8 only)."""
    assert len(placeholder) == len(name) and archive.count(placeholder) == 2
    return archive.replace(placeholder, name)


def padded_zip(name: str, data: bytes, size: int) -> bytes:
    """A stored one-entry ZIP whose archive comment pads it to exactly size bytes."""
    bare = zip_entries([(name, data, zipfile.ZIP_STORED)])
    assert len(bare) <= size and size - len(bare) < 65536
    return zip_entries([(name, data, zipfile.ZIP_STORED)], comment=b"c" * (size - len(bare)))
