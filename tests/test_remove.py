"""The removal of what a package extracted: after the setup program, after
the failed extractions that call for it, and at the end of the Windows
session."""
import struct

import pytest

from conftest import DIST, PROGRAMS, build_package, make_tree, read_log, run_stub, winpath
from kits import rawpkg
from kits.handoffkit import (display, exclusive_prefix, fallback_dir, files_left, make_setup_package,  # noqa: F401
                             read_record, removed_after, short_temp, work_dir)

FILES = {
    "SETUP.EXE": "setuprec.exe",
    "TOP.TXT": "top",
    "DATA\\SHARED\\A.TXT": "a",
    "DATA\\SHARED\\B.TXT": "b",
    "DEEP\\ONE\\TWO\\THREE\\F.TXT": "f",
}


def run_package(case_dir, temp, files=FILES, args=("-s",), env=None, **kwargs):
    package = make_setup_package(case_dir / "package.exe", "SETUP.EXE", files)
    record_path = case_dir / "record.txt"
    run = run_stub(package, *args, temp=None if temp is None else winpath(temp), cwd=case_dir,
                   env={"SFXREC_FILE": winpath(record_path), **(env or {})}, **kwargs)
    return run, read_record(record_path)


def test_everything_extracted_goes_and_nothing_else(case_dir, short_temp):
    (short_temp / "before.txt").write_text("was here")
    (short_temp / "DATA").mkdir()
    (short_temp / "DATA" / "mine.txt").write_text("was here")

    run, record = run_package(case_dir, short_temp)

    assert run.exit_code == 0
    assert {"TOP.TXT", "DATA\\SHARED\\B.TXT", "DEEP\\ONE\\TWO\\THREE\\F.TXT"} <= record.files
    # The working directory itself and what was in it before stay.
    assert short_temp.is_dir()
    assert files_left(short_temp) == {"BEFORE.TXT", "DATA\\", "DATA\\MINE.TXT"}


def test_package_built_by_sfxpack(case_dir, short_temp):
    tree = make_tree(case_dir / "tree", {"SETUP.EXE": (PROGRAMS / "setuprec.exe").read_bytes(),
                                         "DATA/SUB/A.TXT": "a", "DATA/B.TXT": "b"})
    (case_dir / "password.txt").write_text("pw1\n")
    package = build_package(case_dir / "package.exe", tree, "--setup", "SETUP.EXE /q", "--source-root", "SRC\\",
                            "--password-file", case_dir / "password.txt")
    record_path = case_dir / "record.txt"
    run = run_stub(package, "-s", "-ppw1", temp=winpath(short_temp), cwd=case_dir,
                   env={"SFXREC_FILE": winpath(record_path)})
    record = read_record(record_path)

    assert run.exit_code == 0
    assert record.cmdline == work_dir(short_temp) + "SETUP.EXE -s /q -sms"
    assert {"SETUP.EXE", "DATA\\B.TXT", "DATA\\SUB\\A.TXT"} <= record.files
    assert files_left(short_temp) == set()


def test_files_the_setup_program_wrote_keep_their_directories(case_dir, short_temp):
    run, record = run_package(case_dir, short_temp, env={"SFXREC_WRITE": "DATA\\SHARED\\NEW.TXT"})

    assert "DATA\\SHARED\\NEW.TXT" in record.files
    assert files_left(short_temp) == {"DATA\\", "DATA\\SHARED\\", "DATA\\SHARED\\NEW.TXT"}


@pytest.mark.parametrize("existed_before", [False, True])
def test_fallback_directory_goes_only_when_this_run_made_it(case_dir, exclusive_prefix, existed_before):  # noqa: F811
    fallback = fallback_dir(exclusive_prefix)
    with removed_after(fallback):
        if existed_before:
            fallback.mkdir()
        run, record = run_package(case_dir, None, unix_env=exclusive_prefix)

        assert run.exit_code == 0
        assert record.exe.upper() == "C:\\WINDOWS\\~TEMPEX.DIR\\SETUP.EXE"
        assert fallback.is_dir() == existed_before
        if existed_before:
            assert files_left(fallback) == set()


def _first_then(second: bytes) -> list:
    return [rawpkg.segment(b"FIRST.TXT", rawpkg.zip_one("FIRST.TXT", b"first")), second]


# How the second segment fails, and whether start-up then removes what the
# first one extracted (only outcomes reported with string 3 do).
FAILURES = [
    ("truncated header", -6, lambda: _first_then(struct.pack("<i", 9)), True),
    ("archive size 0", -7,
     lambda: _first_then(rawpkg.segment(b"SECOND.TXT", b"", archive_size=0)), True),
    ("directory in the way", -13,
     lambda: _first_then(rawpkg.segment(b"FIRST.TXT\\SUB\\SECOND.TXT", rawpkg.zip_one("SECOND.TXT", b"2"))),
     True),
    ("archive of two entries", -14,
     lambda: _first_then(rawpkg.segment(b"SECOND.TXT", _two_entries())), False),
]


def _two_entries() -> bytes:
    import io
    import zipfile
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        archive.writestr("SECOND.TXT", b"2")
        archive.writestr("THIRD.TXT", b"3")
    return buffer.getvalue()


@pytest.mark.parametrize("why, outcome, segments, removes", FAILURES, ids=[f[0] for f in FAILURES])
def test_removal_after_failed_extraction(case_dir, short_temp, why, outcome, segments, removes):
    package = rawpkg.make_package(DIST / "sfxstub.exe", case_dir / "package.exe", segments(),
                                  setup=b"SETUP.EXE")
    log = case_dir / "setup.log"
    run_stub(package, "-s", "-f2" + winpath(log), temp=winpath(short_temp), cwd=case_dir)

    lines = read_log(log)
    if outcome == -14:
        assert len(lines) == 1 and lines[0].startswith("The decompression of"), lines
    else:
        # (-13 comes after string 9, which names the directory.)
        assert lines[-1:] == [f"Extract failed: return from extract={outcome}"], (why, lines)
    assert ((short_temp / "FIRST.TXT").is_file() and (short_temp / "FIRST.TXT").read_bytes() == b"first") \
        != removes


@pytest.mark.parametrize("wparam", [1, 0])
def test_end_of_session_removes_at_once(case_dir, short_temp, display, exclusive_prefix, wparam):  # noqa: F811
    files = dict(FILES, **{"SETUP.EXE": "endsession.exe"})
    run, record = run_package(case_dir, short_temp, files, display=display, unix_env=exclusive_prefix,
                              env={"SFXREC_ENDSESSION": str(wparam)})

    assert record.complete
    assert {"window found", f"sent 1 {wparam}"} <= set(record.other)
    extracted = {"TOP.TXT", "DATA\\SHARED\\A.TXT", "DEEP\\ONE\\TWO\\THREE\\F.TXT"}
    assert extracted <= record.files
    if wparam:
        # Removed while the setup program still ran (its own file, in use,
        # may stay until the removal after it).
        assert record.after <= {"SETUP.EXE"}
    else:
        assert extracted <= record.after
    assert files_left(short_temp) == set()
