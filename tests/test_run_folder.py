"""Where a run unpacks: into a new folder of its own below TEMP, which no
other run and no file that was there before shares, and from which a
failure takes away everything the run made; a package with a setup program
runs it from there, one without moves its files into TEMP itself, where
they are the result, once every one of them is written and checked."""
import os
import re
import struct
import threading
import time
import zipfile

import pytest

from conftest import STUB, make_tree, read_log, run_stub, winpath
from kits import rawpkg
from kits.extractkit import MSG_BAD_PASSWORD, msg_failed
from kits.handoffkit import (files_left, make_setup_package, read_record, recorder_bytes, run_work_dir,  # noqa: F401
                             short_temp)

# Files a user already has in TEMP, under names that packages use too.
USERS_FILES = {
    "SETUP.EXE": b"the user's own program",
    "CONFIG.INI": b"owner=user\r\n",
    "README.TXT": b"the user's notes",
    "DATA/A.TXT": b"the user's data",
}


def snapshot(root) -> dict:
    """Every file below root with its bytes, every folder with None."""
    return {str(p.relative_to(root)): None if p.is_dir() else p.read_bytes() for p in sorted(root.rglob("*"))}


def package_files(owner: str) -> dict:
    return {"SETUP.EXE": "setuprec.exe", "CONFIG.INI": f"owner={owner}\r\n", "README.TXT": f"{owner}'s notes",
            "DATA\\A.TXT": f"{owner}'s data"}


def run_recorded(package, temp, record_path, *args, env=None, **kwargs):
    run = run_stub(package, "-s", *args, temp=winpath(temp), cwd=record_path.parent,
                   env={"SFXREC_FILE": winpath(record_path), "SFXREC_READ": "CONFIG.INI", **(env or {})}, **kwargs)
    return run, read_record(record_path)


@pytest.mark.parametrize("setup", [True, False], ids=["with-setup", "without-setup"])
def test_files_already_in_temp(case_dir, short_temp, setup):
    make_tree(short_temp, USERS_FILES)
    before = snapshot(short_temp)
    files = package_files("package")
    if not setup:
        del files["SETUP.EXE"]
    package = make_setup_package(case_dir / "package.exe", "SETUP.EXE" if setup else "", files)
    run, record = run_recorded(package, short_temp, case_dir / "record.txt")

    assert run.exit_code == 0
    if setup:
        # The setup program saw the package's files, and the user's stayed
        # as they were, unchanged.
        assert "read owner=package" in record.other
        assert record.files == {"SETUP.EXE", "CONFIG.INI", "README.TXT", "DATA\\", "DATA\\A.TXT"}
        assert snapshot(short_temp) == before
    else:
        # Without a setup program the files are the result, in TEMP itself.
        assert record is None
        assert snapshot(short_temp) == {"CONFIG.INI": b"owner=package\r\n", "DATA": None,
                                        "DATA/A.TXT": b"package's data", "README.TXT": b"package's notes",
                                        "SETUP.EXE": USERS_FILES["SETUP.EXE"]}


def test_two_packages_with_the_same_names_at_once(case_dir, short_temp):
    # Both setup programs sleep before they read their CONFIG.INI, so the
    # second run unpacks while the first one's program still runs.
    runs = {}

    def run(owner):
        (case_dir / owner).mkdir()
        package = make_setup_package(case_dir / owner / "package.exe", "SETUP.EXE", package_files(owner))
        runs[owner] = run_recorded(package, short_temp, case_dir / owner / "record.txt",
                                   env={"SFXREC_SLEEP_MS": "3000"})

    threads = [threading.Thread(target=run, args=(owner,)) for owner in ("one", "two")]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()

    for owner, (result, record) in runs.items():
        assert result.exit_code == 0, owner
        assert record.complete and f"read owner={owner}" in record.other
        assert record.files == {"SETUP.EXE", "CONFIG.INI", "README.TXT", "DATA\\", "DATA\\A.TXT"}
    assert run_work_dir(short_temp, runs["one"][1]) != run_work_dir(short_temp, runs["two"][1])
    assert files_left(short_temp) == set()


def test_setup_program_that_runs_a_second_package(case_dir, short_temp):
    # A prerequisite installer built with the stub, of the same names, run
    # by the first package's setup program, which waits for it and then
    # finds its own files as they were.
    inner = make_setup_package(case_dir / "inner.exe", "SETUP.EXE", package_files("inner"))
    outer = make_setup_package(case_dir / "outer.exe", "SETUP.EXE", package_files("outer"))
    inner_record = case_dir / "inner.txt"
    run, record = run_recorded(outer, short_temp, case_dir / "outer.txt",
                               env={"SFXREC_RUN": winpath(inner) + " -s", "SFXREC_RUN_FILE": winpath(inner_record)})
    nested = read_record(inner_record)

    assert run.exit_code == 0
    assert "ran 0" in record.other and "read owner=outer" in record.other
    assert record.files == {"SETUP.EXE", "CONFIG.INI", "README.TXT", "DATA\\", "DATA\\A.TXT"}
    assert nested.complete and "read owner=inner" in nested.other
    assert run_work_dir(short_temp, nested) != run_work_dir(short_temp, record)
    assert files_left(short_temp) == set()


def bad_crc(archive: bytes) -> bytes:
    """A one-entry ZIP whose stored CRC-32 (local and central header) no
    longer matches its data."""
    data = bytearray(archive)
    for signature, crc_at in ((b"PK\3\4", 14), (b"PK\1\2", 16)):
        at = data.find(signature) + crc_at
        struct.pack_into("<I", data, at, struct.unpack_from("<I", data, at)[0] ^ 0xFFFFFFFF)
    return bytes(data)


def failing_package(case_dir, third, setup=b"SETUP.EXE", **descriptor):
    """SETUP.EXE, a read-only DATA\\A.TXT, then the third segment given."""
    segments = [rawpkg.segment(b"SETUP.EXE", rawpkg.zip_one("SETUP.EXE", recorder_bytes())),
                rawpkg.segment(b"DATA\\A.TXT", rawpkg.zip_one("A.TXT", b"a", attrs=0x21)), third]
    return rawpkg.make_package(STUB, case_dir / "package.exe", segments, setup=setup, **descriptor)


B_TXT = b"b" * 10000
# How a run fails before its setup program starts, or, without one, before
# its files move into TEMP, and the log it leaves.
FAILURES = {
    "crc-third-segment": (
        dict(third=rawpkg.segment(b"DATA\\SUB\\B.TXT", bad_crc(rawpkg.zip_one("B.TXT", B_TXT, zipfile.ZIP_STORED)))),
        [], lambda line: line.startswith("The decompression of ") and "\\DATA\\SUB\\B.TXT failed." in line),
    "bad-header-third-segment": (
        dict(third=rawpkg.segment(b"DATA\\SUB\\B.TXT", b"", archive_size=0)),
        [], lambda line: line == msg_failed(-7)),
    "wrong-password": (
        dict(third=rawpkg.segment(b"B.TXT", rawpkg.zip_one("B.TXT", B_TXT)), password=b"right"),
        ["-pwrong"], lambda line: line == MSG_BAD_PASSWORD),
}


@pytest.mark.parametrize("setup", [True, False], ids=["with-setup", "without-setup"])
@pytest.mark.parametrize("failure", FAILURES)
def test_failure_leaves_temp_as_it_was(case_dir, short_temp, failure, setup):
    # The user's files of the package's names (SETUP.EXE, DATA\\A.TXT) were
    # there before; the run fails in its last segment.
    descriptor, args, expected = FAILURES[failure]
    make_tree(short_temp, USERS_FILES)
    before = snapshot(short_temp)
    package = failing_package(case_dir, setup=b"SETUP.EXE" if setup else b"", **descriptor)
    run, record = run_recorded(package, short_temp, case_dir / "record.txt", "-f2setup.log", *args)

    assert record is None
    assert run.exit_code == 1603
    [line] = read_log(case_dir / "setup.log")
    assert expected(line), line
    assert snapshot(short_temp) == before


def test_run_folder_is_closed_to_other_users(case_dir, short_temp):
    # TEMP may be a folder that every user can write into (C:\Windows\Temp
    # for a package run as SYSTEM): the run's folder takes none of its
    # rights. It grants full control to the user the stub runs as, SYSTEM
    # and the Administrators alone; the setup program reads the folder's
    # DACL back. (Wine keeps a DACL as the folder's Unix mode, so the
    # protection from above and the Administrators' entry do not show here;
    # what it keeps is that nobody else is granted anything.)
    package = make_setup_package(case_dir / "package.exe", "SETUP.EXE", package_files("package"))
    run, record = run_recorded(package, short_temp, case_dir / "record.txt")

    assert run.exit_code == 0 and record.complete
    fields = dict(line.split(" ", 1) for line in record.other if line.startswith(("dacl ", "user ")))
    aces = [ace.split(";") for ace in re.findall(r"\(([^)]*)\)", fields["dacl"])]
    assert aces, fields
    trustees = {ace[5] for ace in aces}
    assert trustees <= {fields["user"], "SY", "BA"}, fields["dacl"]
    assert ["A", "OICI", "FA", "", "", fields["user"]] in aces, fields["dacl"]
    assert not any("ID" in ace[1] for ace in aces), fields["dacl"]


def test_nothing_planted_in_the_run_folder_is_adopted(case_dir, short_temp):
    # Another user who guesses or watches for the run's folder plants a
    # folder that a later segment names, with a DLL in it, while the run
    # copies a large first segment. The run never takes that folder for
    # its own: it fails before the setup program starts, and takes away
    # everything of its own; what was planted stays, in the run's folder.
    segments = [rawpkg.segment(b"SETUP.EXE", rawpkg.zip_one("SETUP.EXE", recorder_bytes())),
                rawpkg.segment(b"BIG.BIN", rawpkg.zip_one("BIG.BIN", os.urandom(16 << 20), zipfile.ZIP_STORED)),
                rawpkg.segment(b"PLUGINS\\A.TXT", rawpkg.zip_one("A.TXT", b"a"))]
    package = rawpkg.make_package(STUB, case_dir / "package.exe", segments, setup=b"SETUP.EXE")
    planted = []

    def plant():
        deadline = time.monotonic() + 60
        while not planted and time.monotonic() < deadline:
            for folder in short_temp.glob("~ZV*"):
                try:
                    (folder / "PLUGINS").mkdir()
                    (folder / "PLUGINS" / "EVIL.DLL").write_bytes(b"MZ")
                    planted.append("planted")
                except FileExistsError:
                    planted.append("too late")
                except OSError:
                    continue
            time.sleep(0.001)

    planter = threading.Thread(target=plant)
    planter.start()
    run, record = run_recorded(package, short_temp, case_dir / "record.txt", "-f2setup.log")
    planter.join()
    if planted[:1] != ["planted"]:
        pytest.skip(f"the planter did not come first ({planted[:1]})")

    assert record is None
    assert run.exit_code == 1603
    log = read_log(case_dir / "setup.log")
    assert log[0].startswith("Could not create the directory ") and log[0].endswith("\\PLUGINS."), log
    [folder] = short_temp.glob("~ZV*")
    assert files_left(short_temp) == {p.replace("~ZV", folder.name.upper(), 1) for p in
                                      ("~ZV\\", "~ZV\\PLUGINS\\", "~ZV\\PLUGINS\\EVIL.DLL")}
