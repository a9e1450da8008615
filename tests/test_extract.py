"""The extraction driver under Wine: every outcome a package can cause, with
its message, exit code and what it leaves on disk; copy blocks, source root,
target directories, file times, and the temporary archive."""
import os
import struct
import time
import zipfile

import pytest

from conftest import build_package, files_below, make_tree, run_stub
from kits import rawpkg
from kits.extractkit import (EXIT_FAILED, MSG_BAD_PASSWORD, MSG_CORRUPT, STUB, in_run_folder, make, msg_decompress,
                             msg_failed, msg_mkdir, padded_zip, run_silent, work_dir, zip_entries)

TEMP_ARCHIVE = "~ZV_CMPX.~~~"


def seg(name=b"SUB\\A.TXT", data=b"a", **kwargs):
    return rawpkg.segment(name, rawpkg.zip_one(name.rsplit(b"\\", 1)[-1], data), **kwargs)


def stub_size():
    return STUB.stat().st_size


# Headers that make_package cannot count blocks for.
ONE_BLOCK = dict(total_blocks=1)

# (id, segments, descriptor overrides, outcome, messages before IDS_EXTRACT_FAILED (of WorkDir),
#  files left below TEMP)
OUTCOMES = [
    ("record-size-400", [seg()], dict(record_size=400), -2, [], set()),
    ("version-5", [seg()], dict(version=5), -2, [], set()),
    ("version-7", [seg()], dict(version=7), -2, [], set()),
    ("no-segments", [], dict(segment_count=0), -3, [], set()),
    ("negative-segments", [seg()], dict(segment_count=-1), -3, [], set()),
    # texts that fill their field leave no room for the terminator
    ("product-unterminated", [seg()], dict(product=b"P" * 80), -2, [], set()),
    ("setup-unterminated", [seg()], dict(setup=b"S" * 128), -2, [], set()),
    ("total-blocks-0", [seg()], dict(total_blocks=0), -2, [], set()),
    ("total-blocks-negative", [seg()], dict(total_blocks=-1), -2, [], set()),
    # start-up removes what the run wrote: what the first segment put there,
    # and a temporary archive made before the failure with its directories
    ("segment-missing", [seg()], dict(segment_count=2), -6, [], set()),
    ("name-cut-short", [struct.pack("<i", 10) + b"abc"], ONE_BLOCK, -6, [], set()),
    ("sizes-cut-short", [struct.pack("<i", 1) + rawpkg.scramble(b"A") + b"\0\0"], ONE_BLOCK, -6, [], set()),
    ("name-length-0", [seg(name_length=0)], ONE_BLOCK, -7, [], set()),
    ("name-length-261", [seg(name_length=261)], ONE_BLOCK, -7, [], set()),
    ("name-length-negative", [seg(name_length=-1)], ONE_BLOCK, -7, [], set()),
    # the directories and an empty temporary archive are made before the size
    # is read, and removed again
    ("archive-size-0", [seg(archive_size=0)], ONE_BLOCK, -7, [], set()),
    ("archive-size-negative", [seg(archive_size=-8192)], ONE_BLOCK, -7, [], set()),
    # nothing a name says may land outside the working directory
    ("absolute-subdirectory", [seg(b"\\WINDOWS\\A.TXT")], {}, -7, [], set()),
    ("drive-subdirectory", [seg(b"C:\\A.TXT")], {}, -7, [], set()),
    ("parent-subdirectory", [seg(b"..\\A.TXT")], {}, -7, [], set()),
    ("parent-inside", [seg(b"SUB\\..\\..\\A.TXT")], {}, -7, [], set()),
    ("parent-by-slash", [seg(b"SUB\\../../A.TXT")], {}, -7, [], set()),
    ("shorter-than-root", [seg(b"X\\A.TXT")], dict(source_root=b"C:\\SOURCE\\"), -7, [], set()),
    ("archive-past-end", [seg(archive_size=100000)], {}, -9, [], set()),
]


@pytest.mark.parametrize("segments,descriptor,outcome,messages,left",
                         [case[1:] for case in OUTCOMES], ids=[case[0] for case in OUTCOMES])
def test_outcome(case_dir, segments, descriptor, outcome, messages, left):
    exe = make(case_dir, segments, **descriptor)
    run, log = run_silent(exe)
    assert run.exit_code == EXIT_FAILED
    assert log == messages + [msg_failed(outcome)]
    assert files_below(run.temp) == left


@pytest.mark.parametrize("change", ["package-size", "data-offset", "negative-data-offset"])
def test_corrupt_package_reads_no_segment(case_dir, change):
    body = seg()
    size = stub_size() + len(body)
    overrides = {"package-size": dict(package_size=size + 1),
                 "data-offset": dict(data_offset=size + 1),
                 "negative-data-offset": dict(data_offset=-1)}[change]
    run, log = run_silent(make(case_dir, [body], **overrides))
    assert run.exit_code == EXIT_FAILED
    assert log == [MSG_CORRUPT]
    assert files_below(run.temp) == set()


def test_longer_file_than_package_size_is_accepted(case_dir):
    exe = make(case_dir, [seg()], tail=b"\0" * 5000)
    run, log = run_silent(exe)
    assert (run.exit_code, log) == (0, [])
    assert (run.temp / "SUB" / "A.TXT").read_bytes() == b"a"


def test_missing_descriptor(case_dir):
    exe = make(case_dir, [seg()])
    image = bytearray(exe.read_bytes())
    name = "MYRESOURCE".encode("utf-16-le")
    assert image.count(name) == 1
    at = image.find(name)
    image[at:at + 2] = "X".encode("utf-16-le")
    exe.write_bytes(bytes(image))
    run, log = run_silent(exe)
    assert (run.exit_code, log) == (EXIT_FAILED, [msg_failed(-1)])


def test_wrong_password_is_refused_without_removal(case_dir):
    exe = make(case_dir, [seg()], password=b"secret")
    for args in ([], ["-pSecret"], ["-psecretx"]):
        run, log = run_silent(exe, *args)
        assert (run.exit_code, log) == (EXIT_FAILED, [MSG_BAD_PASSWORD])
        assert files_below(run.temp) == set()
    run, log = run_silent(exe, "-psecret")
    assert (run.exit_code, log) == (0, [])


def test_directory_that_cannot_be_made(case_dir):
    # A file of the user's where the package has a folder: the files are
    # written in the run's own folder, and their moves into TEMP fail on it,
    # before any file has moved; TEMP stays as it was.
    exe = make(case_dir, [seg(b"FILE\\DEEP\\A.TXT")])
    temp = case_dir / "temp"
    temp.mkdir()
    (temp / "FILE").write_text("in the way")
    run, log = run_silent(exe)
    assert run.exit_code == EXIT_FAILED
    assert log == [msg_mkdir(work_dir(temp) + "FILE"), msg_failed(-13)]
    assert files_below(temp) == {"FILE"} and (temp / "FILE").read_text() == "in the way"


def test_names_of_the_run_in_temp_are_left_alone(case_dir):
    # A package without a setup program writes its temporary archives in
    # the run's own folder: a folder of their name in TEMP, or a file that a
    # killed run of an older stub left there, is none of this run's.
    temp = case_dir / "temp"
    (temp / "SUB" / TEMP_ARCHIVE).mkdir(parents=True)
    (temp / TEMP_ARCHIVE).write_bytes(b"left over " * 10000)
    data = b"the new archive's file\r\n" * 100
    exe = make(case_dir, [rawpkg.segment(b"SUB\\A.TXT", rawpkg.zip_one("A.TXT", data))])
    run, log = run_silent(exe)
    assert (run.exit_code, log) == (0, [])
    assert (temp / "SUB" / "A.TXT").read_bytes() == data
    assert (temp / TEMP_ARCHIVE).read_bytes() == b"left over " * 10000
    assert files_below(temp) == {"SUB/", "SUB/A.TXT", "SUB/" + TEMP_ARCHIVE + "/", TEMP_ARCHIVE}


@pytest.mark.parametrize("archive", [
    b"not a zip archive at all",
    b"P",  # one byte: one block of one byte
    zip_entries([("A.TXT", b"a"), ("B.TXT", b"b")]),
    zip_entries([]),
], ids=["not-zip", "one-byte", "two-entries", "no-entries"])
def test_failed_expansion_names_the_file(case_dir, archive):
    exe = make(case_dir, [rawpkg.segment(b"SUB\\A.TXT", archive)])
    run, log = run_silent(exe)
    assert run.exit_code == EXIT_FAILED
    assert in_run_folder(log, run.temp) == [msg_decompress("{R}SUB\\A.TXT")]
    # start-up removes what the run wrote, what the expansion wrote too
    assert files_below(run.temp) == set()


def test_earlier_segments_are_removed_after_a_failure(case_dir):
    exe = make(case_dir, [seg(b"KEEP\\A.TXT"), seg(b"TOP.TXT"), seg(b"SUB\\B.TXT", archive_size=99999)])
    run, log = run_silent(exe)
    assert (run.exit_code, log) == (EXIT_FAILED, [msg_failed(-9)])
    # the temporary archive that the failed copy left is the run's too
    assert files_below(run.temp) == set()


@pytest.mark.parametrize("size", [1, 8191, 8192, 8193, 16384, 16385])
def test_copy_blocks(case_dir, size):
    # A stored entry padded with an archive comment to exactly size bytes
    # (the 1-byte archive is no ZIP: only its copy can succeed).
    if size == 1:
        archive = b"x"
    else:
        data = bytes(range(256)) * 8
        archive = padded_zip("A.BIN", data[:min(len(data), size // 4)], size)
    assert len(archive) == size
    exe = make(case_dir, [rawpkg.segment(b"A.BIN", archive)])
    run, log = run_silent(exe)
    if size == 1:
        assert in_run_folder(log, run.temp) == [msg_decompress("{R}A.BIN")]
    else:
        assert (run.exit_code, log) == (0, [])
        assert (run.temp / "A.BIN").stat().st_size == min(2048, size // 4)


def test_source_root_names_and_shared_directories(case_dir):
    root = b"C:\\BUILD\\OUT\\"
    names = {
        root + b"TOP.TXT": b"top",
        root + b"DATA\\ONE.TXT": b"one",
        root + b"DATA\\TWO.TXT": b"two",
        root + b"DATA\\DEEP\\THREE.TXT": b"three",
    }
    segments = [seg(name, data) for name, data in names.items()]
    run, log = run_silent(make(case_dir, segments, source_root=root))
    assert (run.exit_code, log) == (0, [])
    assert files_below(run.temp) == {"TOP.TXT", "DATA/", "DATA/ONE.TXT", "DATA/TWO.TXT", "DATA/DEEP/",
                                     "DATA/DEEP/THREE.TXT"}
    assert (run.temp / "DATA" / "DEEP" / "THREE.TXT").read_bytes() == b"three"


def test_name_without_a_backslash_goes_straight_into_the_working_directory(case_dir):
    run, log = run_silent(make(case_dir, [seg(b"A.TXT", b"a")]))
    assert (run.exit_code, log) == (0, [])
    assert files_below(run.temp) == {"A.TXT"}


def test_source_root_length_is_dropped_without_comparing(case_dir):
    # "Q:\ELSE\SUB\" less the 10 bytes of "C:\SOURCE\" is "B\"
    run, log = run_silent(make(case_dir, [seg(b"Q:\\ELSE\\SUB\\B.TXT", b"b")], source_root=b"C:\\SOURCE\\"))
    assert (run.exit_code, log) == (0, [])
    assert files_below(run.temp) == {"B/", "B/B.TXT"}


@pytest.mark.parametrize("zone", ["UTC", "Asia/Tokyo"])
def test_file_times_are_the_segment_time_as_local_time(case_dir, zone):
    # 2021-06-15 13:45:30: date in the low half, time in the high half
    date = (41 << 9) | (6 << 5) | 15
    dos_time = (13 << 11) | (45 << 5) | 15
    exe = make(case_dir, [seg(b"SUB\\A.TXT", b"a", dos_date_time=date | (dos_time << 16))])
    run, log = run_silent(exe, unix_env={"TZ": zone})
    assert (run.exit_code, log) == (0, [])
    os.environ["TZ"] = zone
    time.tzset()
    try:
        expected = time.mktime((2021, 6, 15, 13, 45, 30, 0, 0, -1))
    finally:
        del os.environ["TZ"]
        time.tzset()
    info = (run.temp / "SUB" / "A.TXT").stat()
    assert info.st_mtime == expected
    assert info.st_atime == expected


@pytest.mark.parametrize("zone,bias_hours", [("UTC", 0), ("Asia/Tokyo", 9)])
def test_file_of_another_name_keeps_its_entry_time(case_dir, zone, bias_hours):
    # No segment time for it; the entry's time is local standard time.
    archive = zip_entries([("OTHER.TXT", b"x", zipfile.ZIP_DEFLATED, 0x20, (2001, 2, 3, 4, 5, 6))])
    exe = make(case_dir, [rawpkg.segment(b"A.TXT", archive, dos_date_time=0x5A6B2821)])
    run, log = run_silent(exe, unix_env={"TZ": zone})
    assert (run.exit_code, log) == (0, [])
    # 2001-02-03 04:05:06 UTC, less the zone's offset
    assert (run.temp / "OTHER.TXT").stat().st_mtime == 981173106 - bias_hours * 3600


def test_not_silent_clean_run_needs_no_window(case_dir):
    # No product name, no password: nothing to ask or report.
    run = run_stub(make(case_dir, [seg()]))
    assert run.exit_code == 0
    assert (run.temp / "SUB" / "A.TXT").exists()
    assert not (case_dir / "SETUP.LOG").exists()


def test_package_built_by_sfxpack(case_dir):
    tree = make_tree(case_dir / "payload", {
        "setup.ini": "[setup]\r\n",
        "bin/tool.exe": bytes(range(256)) * 100,
        "bin/data/empty.dat": b"",
        "docs/readme.txt": "read me\r\n" * 1000,
    })
    exe = build_package(case_dir / "pkg.exe", [tree], "--source-root", "C:\\BUILD\\OUT\\", "--mtime", "1600000001")
    run, log = run_silent(exe, unix_env={"TZ": "UTC"})
    assert (run.exit_code, log) == (0, [])
    # The names come back as the builder stored them (upper case or not).
    extracted = {str(p.relative_to(run.temp)).upper(): p for p in run.temp.rglob("*")}
    assert set(extracted) == {str(p.relative_to(tree)).upper() for p in tree.rglob("*")}
    for path in tree.rglob("*"):
        if path.is_file():
            copy = extracted[str(path.relative_to(tree)).upper()]
            assert copy.read_bytes() == path.read_bytes()
            assert copy.stat().st_mtime == 1600000000  # DOS times count in 2-second steps
