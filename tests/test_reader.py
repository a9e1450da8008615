"""The archive expansion inside the real stub: archives from our own and
other writers, what lands below the target directory, and every refusal."""
import io
import os
import stat
import subprocess
import zipfile

import pytest

from conftest import files_below
from kits import rawpkg
from kits.extractkit import EXIT_FAILED, in_run_folder, make, msg_decompress, patch_headers, run_silent, zip_entries

DATA = b"The quick brown fox jumps over the lazy dog.\r\n" * 300


def expand(case_dir, archive, name=b"A.TXT", before=None):
    """Runs a package of one segment holding archive; before(temp) prepares TEMP."""
    temp = case_dir / "temp"
    temp.mkdir()
    if before:
        before(temp)
    run, log = run_silent(make(case_dir, [rawpkg.segment(name, archive)]))
    return run, log, temp


def info_zip(case_dir, *options):
    source = case_dir / "src"
    source.mkdir()
    (source / "A.TXT").write_bytes(DATA)
    out = case_dir / "info.zip"
    subprocess.run(["zip", "-q", *options, str(out), "A.TXT"], cwd=source, check=True,
                   input=b"an archive comment\n")
    return out.read_bytes()


def with_extra_and_comments():
    info = zipfile.ZipInfo("A.TXT", date_time=(2020, 1, 2, 3, 4, 6))
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = 0x20
    info.extra = b"\xfe\xca\x04\x00abcd"  # an unknown extra field, to be skipped
    info.comment = b"an entry comment"
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        archive.writestr(info, DATA)
        archive.comment = b"an archive comment"
    return buffer.getvalue()


@pytest.mark.parametrize("make_archive", [
    lambda case_dir: rawpkg.zip_one("A.TXT", DATA, method=zipfile.ZIP_STORED),
    lambda case_dir: rawpkg.zip_one("A.TXT", DATA, method=zipfile.ZIP_DEFLATED),
    lambda case_dir: zip_entries([("A.TXT", DATA)], stream=True),
    lambda case_dir: with_extra_and_comments(),
    lambda case_dir: info_zip(case_dir),
    lambda case_dir: info_zip(case_dir, "-0"),
    lambda case_dir: info_zip(case_dir, "-z"),
], ids=["stored", "deflated", "data-descriptor", "extra-and-comments", "info-zip", "info-zip-stored",
        "info-zip-comment"])
def test_archives_from_several_writers(case_dir, make_archive):
    run, log, temp = expand(case_dir, make_archive(case_dir))
    assert (run.exit_code, log) == (0, [])
    assert (temp / "A.TXT").read_bytes() == DATA


def test_empty_entry(case_dir):
    run, log, temp = expand(case_dir, rawpkg.zip_one("A.TXT", b"", method=zipfile.ZIP_STORED))
    assert (run.exit_code, log) == (0, [])
    assert (temp / "A.TXT").read_bytes() == b""


def test_entry_names_make_their_directories(case_dir):
    run, log, temp = expand(case_dir, rawpkg.zip_one("DIR/SUB\\A.TXT", DATA))
    assert (run.exit_code, log) == (0, [])
    assert (temp / "DIR" / "SUB" / "A.TXT").read_bytes() == DATA


def test_empty_directory_entry(case_dir):
    run, log, temp = expand(case_dir, rawpkg.zip_one("EMPTY/", b"", method=zipfile.ZIP_STORED, attrs=0x10),
                            name=b"EMPTY")
    assert (run.exit_code, log) == (0, [])
    assert files_below(temp) == {"EMPTY/"}


def test_existing_file_is_overwritten(case_dir):
    run, log, temp = expand(case_dir, rawpkg.zip_one("A.TXT", b"new"),
                            before=lambda temp: (temp / "A.TXT").write_bytes(b"old and longer"))
    assert (run.exit_code, log) == (0, [])
    assert (temp / "A.TXT").read_bytes() == b"new"


def test_entry_time_and_attributes(case_dir):
    # The segment names another file, so the entry's own time stays: local
    # standard time, here UTC. Read-only and archive are kept.
    archive = zip_entries([("E.TXT", b"e", zipfile.ZIP_DEFLATED, 0x21, (2001, 2, 3, 4, 5, 6))])
    temp = case_dir / "temp"
    run, log = run_silent(make(case_dir, [rawpkg.segment(b"A.TXT", archive)]), unix_env={"TZ": "UTC"})
    assert (run.exit_code, log) == (0, [])
    info = (temp / "E.TXT").stat()
    assert info.st_mtime == 981173106  # 2001-02-03 04:05:06 UTC
    assert not info.st_mode & (stat.S_IWUSR | stat.S_IWGRP | stat.S_IWOTH)


def test_hidden_file_of_an_earlier_run_is_overwritten(case_dir):
    # An earlier package left A.TXT hidden in TEMP, with other and longer
    # bytes; the next one replaces it whole.
    earlier = DATA.replace(b"quick", b"QUICK") + b"and more"
    for label, data in (("earlier", earlier), ("later", DATA)):
        (case_dir / label).mkdir()
        exe = make(case_dir / label, [rawpkg.segment(b"A.TXT", rawpkg.zip_one("A.TXT", data, attrs=0x22))])
        run, log = run_silent(exe, case=case_dir)
        assert (run.exit_code, log) == (0, []), label
        assert (run.temp / "A.TXT").read_bytes() == data, label


def corrupt_data(archive: bytes) -> bytes:
    at = archive.index(b"quick")
    return archive[:at] + b"QUICK" + archive[at + 5:]


# (archive, files left below TEMP: the removal after the failure takes away
# what was written under the segment's name, and cannot know of others)
REFUSED = {
    "crc-mismatch": (corrupt_data(rawpkg.zip_one("A.TXT", DATA, method=zipfile.ZIP_STORED)), set()),
    "encrypted": (patch_headers(rawpkg.zip_one("A.TXT", DATA), flags_or=1), set()),
    "method-6": (patch_headers(rawpkg.zip_one("A.TXT", DATA), method=6), set()),
    "method-9": (patch_headers(rawpkg.zip_one("A.TXT", DATA), method=9), set()),
    "slash-absolute": (rawpkg.zip_one("/A.TXT", DATA), set()),
    "backslash-absolute": (rawpkg.zip_one("\\A.TXT", DATA), set()),
    "drive-letter": (rawpkg.zip_one("C:A.TXT", DATA), set()),
    "parent": (rawpkg.zip_one("../A.TXT", DATA), set()),
    "parent-inside": (rawpkg.zip_one("SUB/../../A.TXT", DATA), set()),
    "parent-backslash": (rawpkg.zip_one("SUB\\..\\..\\A.TXT", DATA), set()),
    "not-zip": (b"PK\5\6 but nothing like an archive", set()),
    "no-entries": (zip_entries([]), set()),
    # the second entry is written, and goes with what else the run wrote
    "two-entries": (zip_entries([("A.TXT", b"a"), ("B.TXT", b"b")]), set()),
}


@pytest.mark.parametrize("archive,left", REFUSED.values(), ids=REFUSED.keys())
def test_refused_archives(case_dir, archive, left):
    run, log, temp = expand(case_dir, archive)
    assert run.exit_code == EXIT_FAILED
    assert in_run_folder(log, temp) == [msg_decompress("{R}A.TXT")]
    assert files_below(temp) == left
    assert files_below(case_dir) - {"temp/" + name for name in left} == {"pkg.exe", "SETUP.LOG", "temp/"}


def test_existing_read_only_file_is_replaced_not_written(case_dir):
    # A user's read-only file of the package's name and a hard link to it
    # elsewhere: the name in TEMP is the package's file now, and the user's
    # file keeps its bytes and its mode under its other name.
    def read_only(temp):
        (temp / "A.TXT").write_bytes(b"old")
        (temp / "A.TXT").chmod(0o444)
        os.link(temp / "A.TXT", case_dir / "OTHER.TXT")

    run, log, temp = expand(case_dir, rawpkg.zip_one("A.TXT", DATA), before=read_only)
    assert (run.exit_code, log) == (0, [])
    assert (temp / "A.TXT").read_bytes() == DATA
    assert (case_dir / "OTHER.TXT").read_bytes() == b"old"
    assert stat.S_IMODE((case_dir / "OTHER.TXT").stat().st_mode) == 0o444
