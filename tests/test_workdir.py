"""The working directory under Wine: what TEMP gives, and when the fallback
"~TEMPEX.DIR" under the Windows directory is taken instead. The stub shows
its working directory in message 11, so each case runs a package whose
archive cannot be expanded and reads WorkDir off that line."""
import shutil
import tempfile
from pathlib import Path

import pytest

from conftest import files_below, run_stub, winpath
from kits import rawpkg
from kits.extractkit import EXIT_FAILED, make, msg_decompress, run_silent
from kits.handoffkit import exclusive_prefix, fallback_dir, removed_after  # noqa: F401

FALLBACK = "C:\\WINDOWS\\~TEMPEX.DIR\\"


def failing_package(case_dir):
    return make(case_dir, [rawpkg.segment(b"A.TXT", b"no zip")])


def chosen_work_dir(log):
    assert len(log) == 1 and log[0].startswith("The decompression of "), log
    return log[0][len("The decompression of "):log[0].index("A.TXT failed.")]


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


@pytest.mark.parametrize("length,backslash,taken", [(126, False, True), (126, True, True), (127, False, False)])
def test_longest_temp_that_fits(case_dir, exclusive_prefix, long_dir, length, backslash, taken):  # noqa: F811
    # WorkDir holds 127 characters with the backslash: a TEMP of 127 without
    # one does not fit, and the fallback is taken.
    temp = long_dir(length)
    with removed_after(fallback_dir(exclusive_prefix)):
        run, log = run_silent(failing_package(case_dir), temp=winpath(temp) + ("\\" if backslash else ""),
                              unix_env=exclusive_prefix)
    assert chosen_work_dir(log) == (winpath(temp).upper() + "\\" if taken else FALLBACK)


@pytest.mark.parametrize("length,taken", [(117, True), (118, False), (126, False)])
def test_temp_must_leave_room_for_the_run_folder(case_dir, exclusive_prefix, long_dir, length, taken):  # noqa: F811
    # A package with a setup program unpacks into a folder of the run's own
    # below TEMP, which takes 9 of WorkDir's 127 characters: a TEMP that
    # leaves no room for it is too long, and the fallback is taken.
    temp = long_dir(length)
    package = make(case_dir, [rawpkg.segment(b"A.TXT", b"no zip")], setup=b"SETUP.EXE")
    with removed_after(fallback_dir(exclusive_prefix)):
        run, log = run_silent(package, temp=winpath(temp), unix_env=exclusive_prefix)
    chosen = chosen_work_dir(log)
    assert chosen.startswith((winpath(temp).upper() + "\\" if taken else FALLBACK) + "~ZV"), chosen
    assert len(chosen) == (length + 1 if taken else len(FALLBACK)) + 9
    assert files_below(temp) == set()


@pytest.mark.parametrize("temp", [None, "", "Q:\\NOWHERE", "Z:" + "\\X" * 70],
                         ids=["unset", "empty", "no-such-drive", "too-long"])
def test_fallback_under_the_windows_directory(case_dir, exclusive_prefix, temp):  # noqa: F811
    fallback = fallback_dir(exclusive_prefix)
    with removed_after(fallback):
        run, log = run_silent(failing_package(case_dir), temp=temp, unix_env=exclusive_prefix)
        assert run.exit_code == EXIT_FAILED
        assert log == [msg_decompress(FALLBACK + "A.TXT")]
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
