"""Malformed and hostile packages under Wine. Every case states the stub's
outcome (exit code and the lines of its silent-mode log) and what may stay
below TEMP; and in every case the stub neither crashes nor hangs, and writes
nothing outside its working directory: not beside the package, not in the
current directory, not at the root of a drive. sfxpack list and test read
every one of them too, and refuse or pass it without crashing."""
import re
import struct
from pathlib import Path
import zipfile
import zlib

import pytest

from conftest import WINEPREFIX, files_below, run_stub, sfxpack
from kits import rawpkg
from kits.extractkit import EXIT_FAILED, MSG_CORRUPT, STUB, msg_create, msg_decompress, msg_failed, work_dir

TEMP_ARCHIVE = "~ZV_CMPX.~~~"
DATA = bytes(range(256)) * 40  # 10 KB: two copy blocks once stored


def run_contained(case_dir, segments, *, timeout=60, inspect=True, **descriptor):
    """Builds and runs a package silently from an empty current directory;
    checks the run ended by itself with one of the stub's exit codes and left
    nothing outside TEMP. Returns (exit code, log lines with TEMP's WorkDir
    as "{W}" and the run's own folder below it as "{R}", files below TEMP)."""
    exe = rawpkg.make_package(STUB, case_dir / "pkg.exe", segments, **descriptor)
    if inspect:
        assert_inspected(exe)
    (case_dir / "cwd").mkdir()
    run = run_stub(exe, "-s", cwd=case_dir / "cwd", timeout=timeout)
    assert run.exit_code in (0, EXIT_FAILED), f"exit code {run.exit_code:#x}: a crash"
    assert run.temp.is_dir(), "the run removed TEMP itself"
    outside = {p for p in files_below(case_dir) if not p.startswith("temp/")}
    assert outside == {"pkg.exe", "SETUP.LOG", "cwd/"}
    log = log_lines(case_dir / "SETUP.LOG")
    workdir = work_dir(run.temp)
    log = [re.sub(r"\{W\}~ZV[0-9A-F]{5}\\", "{R}", line.replace(workdir, "{W}")) for line in log]
    return run.exit_code, log, files_below(run.temp)


def assert_inspected(exe):
    """The builder's inspector reads the same bytes: it refuses or passes
    them, in one line (or, for what only installing would show, a line per
    problem and their count), and never crashes."""
    for command in ("list", "test"):
        inspected = sfxpack(command, exe)
        assert inspected.returncode in (0, 1), (command, inspected.returncode, inspected.stderr)
        if inspected.returncode:
            lines = inspected.stderr.splitlines()
            assert lines and all(line.startswith("sfxpack: ") for line in lines), inspected.stderr
            assert len(lines) == 1 or re.fullmatch(r"sfxpack: \d+ problems?, the package cannot be installed",
                                                   lines[-1]), inspected.stderr


def log_lines(path):
    """The log's lines, as read_log gives them; a name of arbitrary bytes
    in a message may hold bytes that code page 1252 leaves undefined."""
    data = path.read_bytes()
    if not data:
        return []
    assert data.endswith(b"\r\n") and b"\n" not in data[:-2].replace(b"\r\n", b""), data
    return [line.decode("cp1252", errors="replace") for line in data[:-2].split(b"\r\n")]


def seg(name=b"SUB\\A.TXT", data=DATA, entry=None, **fields):
    if entry is None:
        entry = name.rsplit(b"\\", 1)[-1]
    return rawpkg.segment(name, rawpkg.zip_one(entry, data), **fields)


def failed(outcome):
    return (EXIT_FAILED, [msg_failed(outcome)])


def decompress_failed(name="A.TXT"):
    return (EXIT_FAILED, [msg_decompress("{R}" + name)])


# ---- a package cut short, at every header boundary and inside every field --

FIRST = seg(b"SUB\\A.TXT")
SECOND = seg(b"B.TXT", b"b")
N1 = len(b"SUB\\A.TXT")
N2 = len(b"B.TXT")
END1 = len(FIRST)

# (id, bytes of the segments kept, outcome, log, files left below TEMP)
# Whatever the run wrote is removed again by start-up after every failure:
# the first segment's file, and a temporary archive made before the failure
# with its directory.
CUTS = [
    ("no-segment-bytes", 0, -6, set()),
    ("inside-name-length", 2, -6, set()),
    ("after-name-length", 4, -6, set()),
    ("inside-name", 4 + N1 // 2, -6, set()),
    ("after-name", 4 + N1, -6, set()),
    ("inside-date-time", 4 + N1 + 2, -6, set()),
    ("after-date-time", 8 + N1, -6, set()),
    ("inside-archive-size", 8 + N1 + 3, -6, set()),
    ("after-archive-size", 12 + N1, -9, set()),
    ("inside-first-block", 12 + N1 + 100, -9, set()),
    ("inside-last-block", END1 - 1, -9, set()),
    ("between-segments", END1, -6, set()),
    ("inside-second-name-length", END1 + 1, -6, set()),
    ("inside-second-name", END1 + 4 + 2, -6, set()),
    ("after-second-name", END1 + 4 + N2, -6, set()),
    ("inside-second-archive", END1 + 12 + N2 + 10, -9, set()),
]


@pytest.mark.parametrize("kept,outcome,left", [c[1:] for c in CUTS], ids=[c[0] for c in CUTS])
@pytest.mark.parametrize("package_size", ["whole", "cut"])
def test_package_cut_short(case_dir, kept, outcome, left, package_size):
    body = (FIRST + SECOND)[:kept]
    size = STUB.stat().st_size + (len(FIRST) + len(SECOND) if package_size == "whole" else kept)
    result = run_contained(case_dir, [body], segment_count=2, package_size=size,
                           total_blocks=rawpkg.blocks(len(FIRST) - 12 - N1) + 1)
    if package_size == "whole":
        # The file is shorter than the descriptor says: nothing is read.
        assert result == (EXIT_FAILED, [MSG_CORRUPT], set())
    else:
        assert result == failed(outcome) + (left,)


# ---- descriptor and header fields at and past their limits -----------------

IMAGE = STUB.stat().st_size
INT_MAX = 0x7FFFFFFF
INT_MIN = -0x80000000
LONG_ROOT = b"R" * 126 + b"\\"  # 127 bytes, the most the field holds
ARCHIVE = rawpkg.zip_one("A.TXT", DATA)
OK = (0, [])
NAME_260 = LONG_ROOT + b"D" * 128 + b"\\A.TX"
assert len(NAME_260) == 260

# (id, segments, descriptor overrides, (exit code, log), files left below TEMP)
LIMITS = [
    # DataOffset inside the image: the bytes there make no segment header
    ("data-offset-0", [FIRST], dict(data_offset=0), failed(-7), set()),
    ("data-offset-image-middle", [FIRST], dict(data_offset=IMAGE // 2), failed(-7), set()),
    ("data-offset-before-data", [FIRST], dict(data_offset=IMAGE - 4), failed(-7), set()),
    ("data-offset-int-max", [FIRST], dict(data_offset=INT_MAX), (EXIT_FAILED, [MSG_CORRUPT]), set()),
    ("data-offset-int-min", [FIRST], dict(data_offset=INT_MIN), (EXIT_FAILED, [MSG_CORRUPT]), set()),
    ("package-size-int-max", [FIRST], dict(package_size=INT_MAX), (EXIT_FAILED, [MSG_CORRUPT]), set()),
    # PackageSize is a least length: 0 or less asks for nothing
    ("package-size-negative", [FIRST], dict(package_size=-1), OK, {"SUB/", "SUB/A.TXT"}),
    ("segment-count-int-max", [FIRST, SECOND], dict(segment_count=INT_MAX), failed(-6), set()),
    # a TotalBlocks smaller than the data only makes the bar run past 100
    ("total-blocks-too-few", [FIRST, SECOND], dict(total_blocks=1), OK, {"SUB/", "SUB/A.TXT", "B.TXT"}),
    # NameLength 260 fits when the source root takes most of it
    ("name-length-260", [seg(NAME_260)], dict(source_root=LONG_ROOT), OK, {"D" * 128 + "/", "D" * 128 + "/A.TX"}),
    # ... and is refused when WorkDir and the name together pass MAX_PATH
    ("name-length-260-too-long", [seg(b"D" * 200 + b"\\" + b"E" * 55 + b".TXT")], {}, failed(-7), set()),
    ("name-length-int-max", [seg(name_length=INT_MAX)], dict(total_blocks=1), failed(-7), set()),
    ("name-length-int-min", [seg(name_length=INT_MIN)], dict(total_blocks=1), failed(-7), set()),
    # the temporary archive made before the failure is the run's, and goes
    ("archive-size-int-max", [seg(archive_size=INT_MAX)], dict(total_blocks=1), failed(-9), set()),
    ("archive-size-int-min", [seg(archive_size=INT_MIN)], dict(total_blocks=1), failed(-7), set()),
    ("archive-size-one-more", [rawpkg.segment(b"A.TXT", ARCHIVE, archive_size=len(ARCHIVE) + 1)], {},
     failed(-9), set()),
    # one byte short of the end of central directory record: no archive
    ("archive-size-one-less", [rawpkg.segment(b"A.TXT", ARCHIVE, archive_size=len(ARCHIVE) - 1)], {},
     decompress_failed(), set()),
]


@pytest.mark.parametrize("segments,descriptor,expected,left", [c[1:] for c in LIMITS],
                         ids=[c[0] for c in LIMITS])
def test_field_limits(case_dir, segments, descriptor, expected, left):
    assert run_contained(case_dir, segments, **descriptor) == expected + (left,)


def test_data_offset_on_the_pe_header_pointer(case_dir):
    # At 0x3C the image holds the PE header's offset, a NameLength in range:
    # the name is whatever bytes follow. Windows takes none of them as a
    # file name, so the run fails; what matters is that it fails cleanly.
    code, log, left = run_contained(case_dir, [FIRST], data_offset=0x3C)
    assert code == EXIT_FAILED and log[-1] in (msg_failed(-7), msg_failed(-8), msg_failed(-13))
    assert left <= {TEMP_ARCHIVE}


# ---- archives whose central directory lies ---------------------------------

STORED = rawpkg.zip_one("A.TXT", DATA, method=zipfile.ZIP_STORED)


def patched(archive, fmt, offset, value):
    out = bytearray(archive)
    struct.pack_into(fmt, out, offset, value)
    return bytes(out)


def end_record(archive):
    return archive.rindex(b"PK\5\6")


def central(archive):
    return archive.index(b"PK\1\2")


def hand_made(name, data, crc, compressed_size, size, method=8):
    """One entry with exactly the sizes and CRC given."""
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0x5021, crc, compressed_size, size,
                        len(name), 0) + name
    record = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, 0, 0x5021, crc, compressed_size,
                         size, len(name), 0, 0, 0, 0, 0x20, 0) + name
    body = local + data
    return body + record + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(record), len(body), 0)


def deflated(data):
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    return packer.compress(data) + packer.flush()


ZEROS = b"\0" * (32 << 20)
ZEROS_DEFLATED = deflated(ZEROS)


def many_entries(count):
    """The one entry's central record repeated count times."""
    at, end = central(ARCHIVE), end_record(ARCHIVE)
    record = ARCHIVE[at:end]
    return ARCHIVE[:at] + record * count + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count,
                                                       len(record) * count, at, 0)


# The segment of each lying archive is named apart from the archive's entry
# A.TXT: what the archive wrote under its own name stays after a success,
# and goes after a failure with everything else the run wrote.
LYING_SEGMENT = "SEG.TXT"
LIE_FAILED = decompress_failed(LYING_SEGMENT)
REPEATED = many_entries(65535)
SLASH_ENTRY = rawpkg.zip_one("A.TXT/", b"", method=zipfile.ZIP_STORED, attrs=0x20)

# (id, archive, (exit code, log), files left below TEMP)
LYING = [
    ("directory-offset-past-end", patched(ARCHIVE, "<I", end_record(ARCHIVE) + 16, len(ARCHIVE) + 100),
     LIE_FAILED, set()),
    ("directory-offset-ffffffff", patched(ARCHIVE, "<I", end_record(ARCHIVE) + 16, 0xFFFFFFFF),
     LIE_FAILED, set()),
    # the directory is read record by record: a wrong size or count alone
    # harms nothing, and the CRC vouches for the data
    ("directory-size-ffffffff", patched(ARCHIVE, "<I", end_record(ARCHIVE) + 12, 0xFFFFFFFF), OK, {"A.TXT"}),
    ("entry-count-65535", patched(patched(ARCHIVE, "<H", end_record(ARCHIVE) + 8, 0xFFFF), "<H",
                                  end_record(ARCHIVE) + 10, 0xFFFF), OK, {"A.TXT"}),
    ("name-length-past-record", patched(ARCHIVE, "<H", central(ARCHIVE) + 28, 0xFFFF), LIE_FAILED, set()),
    # the entry was listed before the directory ran out; it is written, the
    # result is the directory's error
    ("extra-length-past-record", patched(ARCHIVE, "<H", central(ARCHIVE) + 30, 0xFFFF), LIE_FAILED, set()),
    ("local-offset-past-end", patched(ARCHIVE, "<I", central(ARCHIVE) + 42, len(ARCHIVE) + 10),
     LIE_FAILED, set()),
    ("local-name-length-past-end", patched(ARCHIVE, "<H", 26, 0xFFFF), LIE_FAILED, set()),
    ("stored-size-past-end", patched(STORED, "<I", central(STORED) + 20, 0x7FFFFFFF), LIE_FAILED, set()),
    # the deflate stream ends by itself; sizes and CRC agree with it
    ("deflated-size-past-end", patched(ARCHIVE, "<I", central(ARCHIVE) + 20, 0x7FFFFFFF), OK, {"A.TXT"}),
    # central records that name one local header: refused before anything
    # is expanded, rather than the one entry expanded 65,535 times
    ("one-entry-listed-65535-times", REPEATED, LIE_FAILED, set()),
    # a name that ends in '/' without the directory attribute is a file
    # that cannot be made, not a directory
    ("entry-name-ends-in-slash", SLASH_ENTRY, LIE_FAILED, set()),
    ("deflate-garbage", hand_made(b"A.TXT", b"\xff" * 100, 0, 100, 1000), LIE_FAILED, set()),
    # 32 MB of zeros declared as 1000 bytes: no more than 1000 are written
    ("deflate-expands-past-size", hand_made(b"A.TXT", ZEROS_DEFLATED, zlib.crc32(ZEROS[:1000]),
                                            len(ZEROS_DEFLATED), 1000), LIE_FAILED, set()),
]


@pytest.mark.parametrize("archive,expected,left", [c[1:] for c in LYING], ids=[c[0] for c in LYING])
def test_lying_archive(case_dir, archive, expected, left):
    assert run_contained(case_dir, [rawpkg.segment(LYING_SEGMENT.encode(), archive)]) == expected + (left,)
    if "A.TXT" in left:
        assert (case_dir / "temp" / "A.TXT").stat().st_size <= len(DATA)


@pytest.mark.parametrize("archive,reason", [
    (REPEATED, "names overlapping entries"),
    # named otherwise than its segment, which the stub cannot make either
    (SLASH_ENTRY, "the archive's entry is named \"A.TXT/\", not \"A.TXT\""),
], ids=["one-entry-listed-65535-times", "entry-name-ends-in-slash"])
def test_inspector_gives_the_readers_reason(case_dir, archive, reason):
    exe = rawpkg.make_package(STUB, case_dir / "pkg.exe", [rawpkg.segment(b"A.TXT", archive)])
    tested = sfxpack("test", exe)
    assert tested.returncode == 1 and reason in tested.stderr, tested.stderr


# ---- names -------------------------------------------------------------------

# Devices, also with the superscript digits of code page 1252 (COM\xb9 is
# COM1 to Windows) and the console's names; and names with a colon, which
# Windows writes as a data stream of the name before it (":x" of the
# working directory itself).
DEVICE_NAMES = [b"CON", b"NUL", b"AUX", b"COM1", b"PRN", b"LPT1", b"nul.txt", b"Com1.log", b"AUX\\A.TXT",
                b"SUB\\CON", b"COM\xb9", b"LPT\xb2.TXT", b"SUB\\com\xb3", b"CONIN$", b"conout$.txt",
                b":x", b"SUB\\:x", b"ab:c"]


@pytest.mark.parametrize("name", DEVICE_NAMES, ids=[n.decode("latin-1") for n in DEVICE_NAMES])
def test_segment_named_after_a_device_is_refused(case_dir, name):
    # Refused like any other name that cannot be a file below WorkDir,
    # before anything is made for it.
    assert run_contained(case_dir, [seg(name)]) == failed(-7) + (set(),)


DEVICE_ENTRIES = ["NUL", "AUX", "COM1", "nul.txt", "SUB/AUX", "CON", "AUX/A.TXT", "CONOUT$", ":x", "a:b"]


@pytest.mark.parametrize("entry", DEVICE_ENTRIES)
def test_entry_named_after_a_device_is_refused(case_dir, entry):
    result = run_contained(case_dir, [rawpkg.segment(b"A.TXT", rawpkg.zip_one(entry, DATA))])
    assert result[:2] == decompress_failed()
    assert result[2] <= {"SUB/"}


# Parts that Windows trims to nothing or to ".", which name the directory
# they stand in.
BLANK_ENTRIES = [" /A.TXT", ". /A.TXT", "SUB/ ./A.TXT", "SUB/ /A.TXT"]


@pytest.mark.parametrize("entry", BLANK_ENTRIES)
def test_entry_with_a_blank_part_is_refused(case_dir, entry):
    assert run_contained(case_dir, [rawpkg.segment(b"A.TXT", rawpkg.zip_one(entry, DATA))]) == \
        decompress_failed() + (set(),)


CONTROL_NAME = b"A\r\n" + msg_failed(0).encode() + b"\\B.TXT"


def test_segment_name_with_control_characters_is_refused(case_dir):
    # Refused before it reaches the file functions, or the log as a line
    # of its own.
    assert run_contained(case_dir, [seg(CONTROL_NAME)], inspect=False) == failed(-7) + (set(),)


def test_inspector_error_on_a_name_with_control_characters_is_one_line(case_dir):
    assert_inspected(rawpkg.make_package(STUB, case_dir / "pkg.exe", [seg(CONTROL_NAME)]))


# Names that climb or name another root: refused before anything is made.
CLIMBING = [b"..\\HOSTILE1.TXT", b"SUB\\...\\..\\HOSTILE2.TXT", b"SUB\\.. \\..\\HOSTILE3.TXT",
            b"C:HOSTILE4.TXT", b"C:\\HOSTILE5.TXT", b"\\HOSTILE6.TXT", b"/HOSTILE7.TXT",
            b"\\\\?\\C:\\HOSTILE8.TXT", b"\\\\LOCALHOST\\C$\\HOSTILE9.TXT", b"SUB/../../HOSTILE10.TXT"]


@pytest.mark.parametrize("name", CLIMBING, ids=[n.decode() for n in CLIMBING])
def test_segment_name_that_climbs(case_dir, name):
    assert run_contained(case_dir, [seg(name)]) == failed(-7) + (set(),)
    file_name = name.replace(b"/", b"\\").rsplit(b"\\", 1)[-1].split(b":")[-1].decode()
    for root in (WINEPREFIX / "drive_c", WINEPREFIX / "drive_c" / "windows", case_dir.parent, Path("/")):
        assert not (root / file_name).exists()


CLIMBING_ENTRIES = ["../HOSTILE11.TXT", "..\\..\\HOSTILE12.TXT", "SUB/.../HOSTILE13.TXT", "C:HOSTILE14.TXT",
                    "C:\\HOSTILE15.TXT", "\\HOSTILE16.TXT", "//LOCALHOST/C$/HOSTILE17.TXT"]


@pytest.mark.parametrize("entry", CLIMBING_ENTRIES)
def test_entry_name_that_climbs(case_dir, entry):
    assert run_contained(case_dir, [rawpkg.segment(b"A.TXT", rawpkg.zip_one(entry, DATA))]) == \
        decompress_failed() + (set(),)
    file_name = entry.replace("/", "\\").rsplit("\\", 1)[-1].split(":")[-1]
    for root in (WINEPREFIX / "drive_c", WINEPREFIX / "drive_c" / "windows", case_dir.parent, Path("/")):
        assert not (root / file_name).exists()


# Windows drops trailing dots and blanks from a name part: the file lands
# below WorkDir under the shorter name, and the driver and the removal,
# which go through the same file functions, find it there.
TRAILING = [(b"A.TXT.", "A.TXT"), (b"A.TXT ", "A.TXT"), (b"A.TXT. .", "A.TXT"), (b"SUB.\\A.TXT", "SUB/A.TXT")]


@pytest.mark.parametrize("name,lands", TRAILING, ids=[t[0].decode() for t in TRAILING])
def test_trailing_dots_and_blanks(case_dir, name, lands):
    code, log, left = run_contained(case_dir, [seg(name)])
    assert (code, log) == OK
    assert (case_dir / "temp" / lands).read_bytes() == DATA
    # and nothing under another name
    assert {p.rstrip("/") for p in left} == {lands, *([lands.split("/")[0]] if "/" in lands else [])}


def test_trailing_blank_in_a_directory_part_fails_cleanly(case_dir):
    # Wine makes "SUB " as a directory but not the files in it; the run must
    # fail, not report success with no file.
    code, log, left = run_contained(case_dir, [seg(b"SUB \\A.TXT")])
    if code == 0:
        assert (case_dir / "temp" / "SUB" / "A.TXT").read_bytes() == DATA
    else:
        assert log == [msg_create("{R}SUB \\" + TEMP_ARCHIVE, 2), msg_failed(-8)]
        assert left == set()
