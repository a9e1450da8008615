"""The removal of what a package extracted: after the setup program, after
the failed extractions that call for it, and at the end of the Windows
session."""
import os
import struct
import time
import zipfile

import pytest

from conftest import (WINE, PROGRAMS, STUB, WineProcess, build_package, make_tree, read_log, run_stub, wine_environment,
                      winpath)
from kits import rawpkg
from kits.handoffkit import (display, exclusive_prefix, fallback_dir, files_left, make_setup_package,  # noqa: F401
                             read_record, recorder_bytes, removed_after, run_work_dir, short_temp, work_dir)
from test_run_folder import bad_crc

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
    assert record.cmdline == run_work_dir(short_temp, record) + "SETUP.EXE -s /q -sms"
    assert {"SETUP.EXE", "DATA\\B.TXT", "DATA\\SUB\\A.TXT"} <= record.files
    assert files_left(short_temp) == set()


def test_files_the_setup_program_wrote_keep_their_directories(case_dir, short_temp):
    run, record = run_package(case_dir, short_temp, env={"SFXREC_WRITE": "DATA\\SHARED\\NEW.TXT"})

    assert "DATA\\SHARED\\NEW.TXT" in record.files
    # The run's folder stays too, holding them.
    folder = run_work_dir(short_temp, record)[len(work_dir(short_temp)):]
    assert files_left(short_temp) == {folder, folder + "DATA\\", folder + "DATA\\SHARED\\",
                                      folder + "DATA\\SHARED\\NEW.TXT"}


def test_source_root_without_its_backslash(case_dir, short_temp):
    # The backslash after such a root closes it: the files land straight in
    # the working directory and below it, and go again.
    package = make_setup_package(case_dir / "package.exe", "SETUP.EXE",
                                 {"SRC\\" + name: data for name, data in FILES.items()}, source_root=b"SRC")
    record_path = case_dir / "record.txt"
    run = run_stub(package, "-s", temp=winpath(short_temp), cwd=case_dir, env={"SFXREC_FILE": winpath(record_path)})
    record = read_record(record_path)

    assert run.exit_code == 0
    assert {"SETUP.EXE", "TOP.TXT", "DATA\\SHARED\\A.TXT", "DEEP\\ONE\\TWO\\THREE\\F.TXT"} <= record.files
    assert files_left(short_temp) == set()


# How a run in the fallback directory ends: its setup program ran, the
# password was refused before anything was made, or an archive failed
# after the run's folder was filled.
ENDINGS = {
    "setup-ran": (dict(), 0),
    "wrong-password": (dict(password=b"pw"), 1603),
    "bad-archive": (dict(bad=True), 1603),
}


@pytest.mark.parametrize("ending", ENDINGS)
@pytest.mark.parametrize("existed_before", [False, True])
def test_fallback_directory_goes_only_when_this_run_made_it(case_dir, exclusive_prefix, existed_before,  # noqa: F811
                                                            ending):
    options, exit_code = ENDINGS[ending]
    segments = [rawpkg.segment(b"SETUP.EXE", rawpkg.zip_one("SETUP.EXE", (PROGRAMS / "setuprec.exe").read_bytes())),
                rawpkg.segment(b"DATA\\A.TXT", rawpkg.zip_one("A.TXT", b"a"))]
    if options.get("bad"):
        segments.append(rawpkg.segment(b"DATA\\B.TXT", b"no zip"))
    package = rawpkg.make_package(STUB, case_dir / "package.exe", segments, setup=b"SETUP.EXE",
                                  password=options.get("password", b""))
    fallback = fallback_dir(exclusive_prefix)
    with removed_after(fallback):
        if existed_before:
            fallback.mkdir()
        record_path = case_dir / "record.txt"
        run = run_stub(package, "-s", temp=None, cwd=case_dir, unix_env=exclusive_prefix,
                       env={"SFXREC_FILE": winpath(record_path)})

        assert run.exit_code == exit_code
        if ending == "setup-ran":
            assert read_record(record_path).exe.upper().rsplit("\\", 2)[0] == "C:\\WINDOWS\\~TEMPEX.DIR"
        assert fallback.is_dir() == existed_before
        if existed_before:
            assert files_left(fallback) == set()


def _first_then(second: bytes) -> list:
    return [rawpkg.segment(b"FIRST.TXT", rawpkg.zip_one("FIRST.TXT", b"first")), second]


# How the second segment fails. Whatever the run wrote goes, also where a
# package without a setup program unpacks into TEMP itself: the temporary
# archive that a failed copy leaves, and a file of a name that no segment
# gives.
FAILURES = [
    ("truncated header", -6, lambda: _first_then(struct.pack("<i", 9))),
    ("archive size 0", -7, lambda: _first_then(rawpkg.segment(b"SECOND.TXT", b"", archive_size=0))),
    ("directory in the way", -13,
     lambda: _first_then(rawpkg.segment(b"FIRST.TXT\\SUB\\SECOND.TXT", rawpkg.zip_one("SECOND.TXT", b"2")))),
    ("archive of two entries", -14, lambda: _first_then(rawpkg.segment(b"SECOND.TXT", _two_entries()))),
]


def _two_entries() -> bytes:
    import io
    import zipfile
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        archive.writestr("SECOND.TXT", b"2")
        archive.writestr("THIRD.TXT", b"3")
    return buffer.getvalue()


@pytest.mark.parametrize("setup", [b"SETUP.EXE", b""], ids=["with-setup", "without-setup"])
@pytest.mark.parametrize("why, outcome, segments", FAILURES, ids=[f[0] for f in FAILURES])
def test_removal_after_failed_extraction(case_dir, short_temp, why, outcome, segments, setup):
    package = rawpkg.make_package(STUB, case_dir / "package.exe", segments(), setup=setup)
    log = case_dir / "setup.log"
    run = run_stub(package, "-s", "-f2" + winpath(log), temp=winpath(short_temp), cwd=case_dir)

    lines = read_log(log)
    if outcome == -14:
        assert len(lines) == 1 and lines[0].startswith("The decompression of"), lines
    else:
        # (-13 comes after IDS_MKDIR_FAILED, which names the directory.)
        assert lines[-1:] == [f"Extract failed: return from extract={outcome}"], (why, lines)
    assert run.exit_code == 1603
    # The run's own folder goes whole; a package that unpacked into TEMP
    # itself loses what it wrote there.
    assert files_left(short_temp) == set()


def test_failure_takes_only_what_the_run_wrote(case_dir, short_temp):
    # A package without a setup program unpacks into TEMP itself, among the
    # user's files. Its third segment fails its CRC; later segments name a
    # file and a folder of the user's. They stay as they were; what the run
    # wrote goes, the folder it made and the file of the failing segment
    # too.
    make_tree(short_temp, {"README.TXT": "the user's notes", "EMPTY/": None, "DATA/MINE.TXT": "mine"})
    segments = [rawpkg.segment(b"FIRST.TXT", rawpkg.zip_one("FIRST.TXT", b"first")),
                rawpkg.segment(b"NEW\\SUB\\B.TXT", rawpkg.zip_one("B.TXT", b"b")),
                rawpkg.segment(b"DATA\\BAD.TXT", bad_crc(rawpkg.zip_one("BAD.TXT", b"x" * 5000, zipfile.ZIP_STORED))),
                rawpkg.segment(b"README.TXT", rawpkg.zip_one("README.TXT", b"package's notes")),
                rawpkg.segment(b"EMPTY\\X.TXT", rawpkg.zip_one("X.TXT", b"x"))]
    package = rawpkg.make_package(STUB, case_dir / "package.exe", segments)
    log = case_dir / "setup.log"
    run = run_stub(package, "-s", "-f2" + winpath(log), temp=winpath(short_temp), cwd=case_dir)

    assert run.exit_code == 1603
    assert read_log(log)[0].startswith("The decompression of ")
    assert files_left(short_temp) == {"README.TXT", "EMPTY\\", "DATA\\", "DATA\\MINE.TXT"}
    assert (short_temp / "README.TXT").read_text() == "the user's notes"


def _long_name(temp, length=259) -> bytes:
    """A segment name whose file, in the run's own folder below temp, has a
    path of length characters; its name is as long as the temporary
    archive's, which takes the same length."""
    room = length - len(work_dir(temp)) - len("~ZV12345\\") - len("\\ABCDEFGH.TXT")
    return ("D" * (room // 2) + "\\" + "E" * (room - room // 2 - 1) + "\\ABCDEFGH.TXT").encode()


@pytest.mark.parametrize("ending", ["setup program ran", "later segment failed", "setup program did not start"])
def test_read_only_files_and_the_longest_path_go(case_dir, short_temp, ending):
    # An entry keeps its read-only bit; a path of 259 characters is the
    # longest that fits. Both go after the setup program, after a failure,
    # and after a setup program that could not be started (before it
    # started, the run's folder holds only what the run wrote, and goes
    # whole).
    setup = recorder_bytes() if ending != "setup program did not start" else b"not a program"
    segments = [rawpkg.segment(b"SETUP.EXE", rawpkg.zip_one("SETUP.EXE", setup)),
                rawpkg.segment(b"DATA\\R.TXT", rawpkg.zip_one("R.TXT", b"r", attrs=0x21)),
                rawpkg.segment(_long_name(short_temp), rawpkg.zip_one("ABCDEFGH.TXT", b"long"))]
    if ending == "later segment failed":
        segments.append(rawpkg.segment(b"LAST.TXT", bad_crc(rawpkg.zip_one("LAST.TXT", b"z" * 100, zipfile.ZIP_STORED))))
    package = rawpkg.make_package(STUB, case_dir / "package.exe", segments, setup=b"SETUP.EXE")
    log = case_dir / "setup.log"
    record_path = case_dir / "record.txt"
    run = run_stub(package, "-s", "-f2setup.log", temp=winpath(short_temp), cwd=case_dir,
                   env={"SFXREC_FILE": winpath(record_path)})

    record = read_record(record_path)
    if ending == "setup program ran":
        assert run.exit_code == 0 and record.complete, read_log(log)
        assert {"DATA\\R.TXT", _long_name(short_temp).decode().upper()} <= record.files
    else:
        assert run.exit_code == 1603 and record is None
        assert len(read_log(log)) == 1, read_log(log)
    assert files_left(short_temp) == set()


@pytest.mark.parametrize("working_directory", ["temp", "existing fallback"])
def test_blank_part_never_takes_the_working_directory(case_dir, short_temp, request, working_directory):
    # " \\" names the directory it stands in: the name is refused, and the
    # removal after the failure takes the first file but never the working
    # directory, whether TEMP or a fallback directory that was there before.
    segments = _first_then(rawpkg.segment(b" \\F.TXT", rawpkg.zip_one("F.TXT", b"f")))
    package = rawpkg.make_package(STUB, case_dir / "package.exe", segments, setup=b"SETUP.EXE")
    log = case_dir / "setup.log"
    if working_directory == "temp":
        run_stub(package, "-s", "-f2" + winpath(log), temp=winpath(short_temp), cwd=case_dir)
        assert short_temp.is_dir() and files_left(short_temp) == set()
    else:
        prefix = request.getfixturevalue("exclusive_prefix")
        with removed_after(fallback_dir(prefix)) as fallback:
            fallback.mkdir()
            run_stub(package, "-s", "-f2" + winpath(log), temp=None, cwd=case_dir, unix_env=prefix)
            assert fallback.is_dir() and files_left(fallback) == set()
    assert read_log(log)[-1:] == ["Extract failed: return from extract=-7"]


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


@pytest.mark.parametrize("setup", [b"SETUP.EXE", b""], ids=["with-setup", "without-setup"])
def test_end_of_session_during_extraction_ends_the_run(case_dir, short_temp, display, exclusive_prefix,  # noqa: F811
                                                       setup):
    # The session ends while the stub copies a large segment: the temporary
    # archive it holds open is closed and removed with everything else the
    # run wrote, and the run takes no further step: no later segment, no
    # setup program, no message.
    (short_temp / "USER.TXT").write_text("the user's")
    segments = [rawpkg.segment(b"SETUP.EXE", rawpkg.zip_one("SETUP.EXE", recorder_bytes())),
                rawpkg.segment(b"DATA\\BIG.BIN", rawpkg.zip_one("BIG.BIN", os.urandom(64 << 20), zipfile.ZIP_STORED)),
                rawpkg.segment(b"AFTER.TXT", rawpkg.zip_one("AFTER.TXT", b"after"))]
    package = rawpkg.make_package(STUB, case_dir / "package.exe", segments, setup=setup)
    during = case_dir / "during.txt"
    sender = WineProcess([WINE, PROGRAMS / "endsession.exe", "--during", winpath(short_temp), "DATA",
                          winpath(during)], wine_environment(display, exclusive_prefix), "endsession.exe --during")
    # The sender looks for the temporary archive of DATA\BIG.BIN, in DATA,
    # before the stub starts, so that it sees that 64 MB copy from its
    # start, however long Wine takes to start either of them.
    deadline = time.monotonic() + 120
    while not (during.exists() and during.read_text().split()[:1] == ["ready"]):
        assert sender.process.poll() is None and time.monotonic() < deadline, "the sender never got ready"
        time.sleep(0.05)
    record_path = case_dir / "record.txt"
    run = run_stub(package, "-s", "-f2setup.log", temp=winpath(short_temp), cwd=case_dir, display=display,
                   unix_env=exclusive_prefix, env={"SFXREC_FILE": winpath(record_path)})
    sender.finish(timeout=120)

    assert during.read_text().split() == ["ready", "sent", "1"]
    assert run.exit_code == 1603
    assert read_record(record_path) is None
    assert read_log(case_dir / "setup.log") == []
    assert files_left(short_temp) == {"USER.TXT"}
