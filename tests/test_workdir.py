"""The working directory under Wine: what TEMP gives, and when the fallback
"~TEMPEX.DIR" under the Windows directory is taken instead. The stub shows
its working directory, the run's own folder below the chosen one, in
IDS_DECOMPRESS_FAILED, so each case runs a package whose archive cannot be
expanded and reads the chosen directory off that line."""
import re
import shutil
import tempfile
from pathlib import Path

import pytest

from conftest import (WINEPREFIX, copy_wine_prefix, end_wine_server, files_below, read_log, run_stub,
                      set_registry_value, winpath)
from kits import rawpkg
from kits.extractkit import EXIT_FAILED, MSG_NO_SPACE, in_run_folder, make, msg_decompress, run_silent
from kits.handoffkit import exclusive_prefix, fallback_dir, removed_after  # noqa: F401

FALLBACK = "C:\\WINDOWS\\~TEMPEX.DIR\\"


def failing_package(case_dir):
    return make(case_dir, [rawpkg.segment(b"A.TXT", b"no zip")])


def chosen_work_dir(log):
    """The directory the run chose, less the run's own folder below it."""
    assert len(log) == 1 and log[0].startswith("The decompression of "), log
    work = log[0][len("The decompression of "):log[0].index("A.TXT failed.")]
    chosen = re.fullmatch(r"(.*\\)~ZV[0-9A-F]{5}\\", work)
    assert chosen, work
    return chosen.group(1)


@pytest.fixture
def long_dir():
    """make(length) -> a folder whose Windows path is exactly length characters."""
    made = []

    def make_dir(length):
        base = Path(tempfile.mkdtemp(prefix="sfxwd", dir="/tmp"))
        made.append(base)
        pad = length - len(winpath(base)) - 1
        assert 0 < pad < 200
        path = base / ("d" * pad)
        path.mkdir()
        assert len(winpath(path)) == length
        return path

    yield make_dir
    for path in made:
        shutil.rmtree(path, ignore_errors=True)


@pytest.mark.parametrize("form", ["lower-case", "trailing-backslash", "with-space"])
def test_temp_becomes_upper_case_with_one_backslash(case_dir, form):
    temp = case_dir / ("with space" if form == "with-space" else "temp")
    temp.mkdir()
    value = {"lower-case": winpath(temp).lower(), "trailing-backslash": winpath(temp) + "\\",
             "with-space": winpath(temp)}[form]
    run, log = run_silent(failing_package(case_dir), temp=value)
    assert run.exit_code == EXIT_FAILED
    assert chosen_work_dir(log) == winpath(temp).upper() + "\\"
    assert files_below(temp) == set()


@pytest.mark.parametrize("length,backslash,taken", [(117, False, True), (117, True, True), (118, False, False)])
def test_longest_temp_that_fits(case_dir, exclusive_prefix, long_dir, length, backslash, taken):  # noqa: F811
    # WorkDir holds 127 characters with the backslash, and every run's own
    # folder below TEMP takes 9 of them: a TEMP of 118 without one does not
    # fit, and the fallback is taken.
    temp = long_dir(length)
    with removed_after(fallback_dir(exclusive_prefix)):
        run, log = run_silent(failing_package(case_dir), temp=winpath(temp) + ("\\" if backslash else ""),
                              unix_env=exclusive_prefix)
    assert chosen_work_dir(log) == (winpath(temp).upper() + "\\" if taken else FALLBACK)


@pytest.mark.parametrize("length,taken", [(117, True), (118, False), (126, False)])
def test_temp_must_leave_room_for_the_run_folder(case_dir, exclusive_prefix, long_dir, length, taken):  # noqa: F811
    # A package with a setup program, like one without, unpacks into a
    # folder of the run's own below TEMP, which takes 9 of WorkDir's 127
    # characters: a TEMP that leaves no room for it is too long, and the
    # fallback is taken.
    temp = long_dir(length)
    package = make(case_dir, [rawpkg.segment(b"A.TXT", b"no zip")], setup=b"SETUP.EXE")
    with removed_after(fallback_dir(exclusive_prefix)):
        run, log = run_silent(package, temp=winpath(temp), unix_env=exclusive_prefix)
    assert chosen_work_dir(log) == (winpath(temp).upper() + "\\" if taken else FALLBACK)
    assert files_below(temp) == set()


@pytest.mark.parametrize("temp", [None, "", "Q:\\NOWHERE", "Z:" + "\\X" * 70],
                         ids=["unset", "empty", "no-such-drive", "too-long"])
def test_fallback_under_the_windows_directory(case_dir, exclusive_prefix, temp):  # noqa: F811
    fallback = fallback_dir(exclusive_prefix)
    with removed_after(fallback):
        run, log = run_silent(failing_package(case_dir), temp=temp, unix_env=exclusive_prefix)
        assert run.exit_code == EXIT_FAILED
        assert in_run_folder(log, FALLBACK) == [msg_decompress("{R}A.TXT")]
        # The removal after the failure takes the fallback this run made.
        assert not fallback.exists()


def test_fallback_found_is_used_as_it_is(case_dir, exclusive_prefix):  # noqa: F811
    fallback = fallback_dir(exclusive_prefix)
    with removed_after(fallback):
        fallback.mkdir()
        (fallback / "KEEP.TXT").write_text("was here")
        exe = make(case_dir, [rawpkg.segment(b"A.TXT", rawpkg.zip_one("A.TXT", b"a"))])
        run, log = run_silent(exe, temp=None, unix_env=exclusive_prefix)
        assert (run.exit_code, log) == (0, [])
        assert {p.name for p in fallback.iterdir()} == {"KEEP.TXT", "A.TXT"}


@pytest.fixture
def removable_c(wine_prefix, worker_id):
    """A prefix of this worker's own whose drive C: is removable, so that the
    fallback under the Windows directory is made and then refused: the run
    has no working directory at all."""
    prefix = Path(f"{WINEPREFIX}.removable-c-{worker_id}")
    env = copy_wine_prefix(prefix)
    set_registry_value(prefix, "HKLM\\Software\\Wine\\Drives", "c:", "floppy")
    yield {"WINEPREFIX": env["WINEPREFIX"]}
    end_wine_server(prefix)
    shutil.rmtree(prefix, ignore_errors=True)


@pytest.mark.parametrize("fails", [False, True], ids=["succeeds", "fails"])
def test_no_working_directory_at_all(case_dir, removable_c, fails):
    # Message 2, and the files go into the current directory (by way of the
    # run's own folder there). The
    # ~TEMPEX.DIR that the run made on the way goes again; after a failure
    # what the run wrote goes, and a user's file of a package's name stays.
    here = case_dir / "here"
    here.mkdir()
    (here / "README.TXT").write_text("the user's")
    segments = [rawpkg.segment(b"A.TXT", rawpkg.zip_one("A.TXT", b"a")),
                rawpkg.segment(b"SUB\\B.TXT", rawpkg.zip_one("B.TXT", b"b"))]
    if fails:
        segments += [rawpkg.segment(b"C.TXT", b"no zip"), rawpkg.segment(b"README.TXT", rawpkg.zip_one("README.TXT", b"x"))]
    exe = make(case_dir, segments)
    run = run_stub(exe, "-s", temp=None, cwd=here, unix_env=removable_c)
    log = read_log(case_dir / "SETUP.LOG")

    assert log[0] == MSG_NO_SPACE
    assert not fallback_dir(removable_c).exists()
    if fails:
        assert (run.exit_code, in_run_folder(log[1:], "")) == (EXIT_FAILED, [msg_decompress("{R}C.TXT")])
        assert files_below(here) == {"README.TXT"}
    else:
        assert (run.exit_code, log[1:]) == (0, [])
        assert files_below(here) == {"README.TXT", "A.TXT", "SUB/", "SUB/B.TXT"}
    assert (here / "README.TXT").read_text() == "the user's"
