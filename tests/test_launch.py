"""The hand-off to the setup program: its command line, the wait for it and
for the "zvdelete" window, a program that cannot be started, and the exit
code that reaches whoever started the package."""
import shutil

import pytest

from conftest import PROGRAMS, read_log, run_stub, winpath
from kits.handoffkit import (display, exclusive_prefix, files_left, make_setup_package, read_record,  # noqa: F401
                             run_work_dir, short_temp, work_dir)

DATA = {"DATA\\A.TXT": "a"}


def run_package(case_dir, temp, setup_command, args=(), files=None, env=None, **kwargs):
    """Packs the recorder as the program that setup_command names, runs the
    package with TEMP set to temp and returns (run, record)."""
    if files is None:
        files = {setup_command.split(" ", 1)[0]: "setuprec.exe", **DATA}
    package = make_setup_package(case_dir / "package.exe", setup_command, files)
    record_path = case_dir / "record.txt"
    run = run_stub(package, *args, temp=winpath(temp), cwd=case_dir,
                   env={"SFXREC_FILE": winpath(record_path), **(env or {})}, **kwargs)
    return run, read_record(record_path)


@pytest.mark.parametrize("setup_command, args, expected", [
    # The documented examples.
    ("SETUP.EXE", [], "SETUP.EXE -sms"),
    ("SETUP.EXE", ["-s", "-f2LOG.TXT"], "SETUP.EXE -s -f2LOG.TXT -sms"),
    ("setup.exe /x", [], "setup.exe /x -sms"),
    ("INSTALL.EXE", ["-s"], "INSTALL.EXE -s"),
    ("SETUP.EXE", ["-pSecret", "-s"], "SETUP.EXE -s -sms"),
    # The stub's arguments come before the package's own, -sms last.
    ("INSTALL.EXE /a /b", ["-s", "x"], "INSTALL.EXE -s x /a /b"),
    # SETUP.EXE anywhere in the setup command, in any case.
    ("MYSETUP.EXE", ["-s"], "MYSETUP.EXE -s -sms"),
    ("INSTALL.EXE Setup.Exe", ["-s"], "INSTALL.EXE -s Setup.Exe -sms"),
    # Only "-p" at the start of an argument is the password.
    ("INSTALL.EXE", ["-s", "-P", "/p", "x-p", "-p"], "INSTALL.EXE -s -P /p x-p"),
])
def test_command_line(case_dir, short_temp, setup_command, args, expected):
    run, record = run_package(case_dir, short_temp, setup_command, args)

    assert run.exit_code == 0
    assert record and record.complete
    assert record.cmdline == run_work_dir(short_temp, record) + expected
    # It starts in the stub's own current directory, after the extraction.
    assert record.cwd.upper() == winpath(case_dir).upper()
    assert "DATA\\A.TXT" in record.files
    assert files_left(short_temp) == set()


def test_started_in_a_folder_whose_name_the_code_page_cannot_hold(case_dir, short_temp):
    # A Chinese folder name under code page 1252: its ANSI form is "??",
    # which names no folder. The setup program still starts in it, not in
    # the run's folder, which goes at the end.
    folder = case_dir / "安装程序"
    folder.mkdir()
    package = make_setup_package(case_dir / "package.exe", "SETUP.EXE", {"SETUP.EXE": "setuprec.exe", **DATA})
    record_path = case_dir / "record.txt"
    run = run_stub(package, "-s", temp=winpath(short_temp), cwd=folder, env={"SFXREC_FILE": winpath(record_path)})
    record = read_record(record_path)

    assert run.exit_code == 0 and record.complete
    cwdw = next(line.split(" ", 1)[1] for line in record.other if line.startswith("cwdw "))
    assert bytes.fromhex(cwdw).decode("utf-8").upper() == winpath(folder).upper()
    assert files_left(short_temp) == set()


def test_arguments_with_blanks_and_quotes_arrive_whole(case_dir, short_temp):
    args = ["-s", "two words", 'say "hi"', "C:\\with space\\", "plain"]
    run, record = run_package(case_dir, short_temp, "INSTALL.EXE /tail", args)

    assert run.exit_code == 0
    assert record.args[1:] == args + ["/tail"]
    assert record.cmdline == run_work_dir(short_temp, record) + \
        'INSTALL.EXE -s "two words" "say \\"hi\\"" "C:\\with space\\\\" plain /tail'


def test_work_dir_with_a_space_is_quoted(case_dir, short_temp):
    temp = short_temp / "my temp"
    temp.mkdir()
    run, record = run_package(case_dir, temp, "SETUP.EXE", ["-s"])

    assert run.exit_code == 0
    assert record.cmdline == '"' + run_work_dir(temp, record) + 'SETUP.EXE" -s -sms'
    assert record.args[0].upper() == run_work_dir(temp, record) + "SETUP.EXE"
    assert files_left(temp) == set()


@pytest.mark.parametrize("code", [0, 1, 3010])
def test_exit_code_is_the_setup_programs(case_dir, short_temp, code):
    run, record = run_package(case_dir, short_temp, "SETUP.EXE", ["-s"], env={"SFXREC_EXIT": str(code)})
    assert record.complete
    assert run.exit_code == code


def test_stub_returns_only_after_the_setup_program(case_dir, short_temp):
    # The program lists the files only after a pause: they are all still
    # there, and the removal comes after it has ended.
    run, record = run_package(case_dir, short_temp, "SETUP.EXE", ["-s"], env={"SFXREC_SLEEP_MS": "1500"})
    assert record.complete
    assert {"SETUP.EXE", "DATA\\", "DATA\\A.TXT"} <= record.files
    assert files_left(short_temp) == set()


@pytest.mark.parametrize("why, setup_command, args, error", [
    ("missing program", "MISSING.EXE", [], 2),
    ("line over 127 characters", "SETUP.EXE", ["x" * 100], 206),
])
def test_start_failure_reports_string_4_and_still_removes(case_dir, short_temp, why, setup_command, args,
                                                         error):
    # (A bare log name goes beside the package, and keeps the line short.)
    log = case_dir / "setup.log"
    run, record = run_package(case_dir, short_temp, setup_command, ["-s", "-f2setup.log", *args],
                              files={"SETUP.EXE": "setuprec.exe", **DATA})

    assert record is None, why
    assert read_log(log) == [f"WinExec failed: return={error}"]
    assert files_left(short_temp) == set()
    assert run.exit_code == 1603


def test_a_program_the_package_lacks_comes_from_the_system_folder_alone(case_dir, short_temp):
    # A program of that name beside the package (its folder and the current
    # one) and in a folder on PATH: a name alone that the package lacks is
    # looked for in the system folder only, where there is none.
    on_path = case_dir / "bin"
    on_path.mkdir()
    for folder in (case_dir, on_path):
        shutil.copy(PROGRAMS / "setuprec.exe", folder / "PLANTED.EXE")
    run, record = run_package(case_dir, short_temp, "PLANTED.EXE /q", ["-s", "-f2setup.log"], files=DATA,
                              env={"PATH": winpath(on_path) + ";C:\\windows\\system32;C:\\windows"})

    assert record is None
    assert read_log(case_dir / "setup.log") == ["WinExec failed: return=2"]
    assert run.exit_code == 1603
    assert files_left(short_temp) == set()


@pytest.mark.parametrize("over", [0, 1], ids=["127", "128"])
def test_the_run_folder_counts_against_the_127_characters(case_dir, short_temp, over):
    # "<run folder>SETUP.EXE -s -f2setup.log ARG -sms" at 127 characters, the
    # folder's name and backslash (9) included, and at one more.
    fixed = len(work_dir(short_temp)) + len("~ZV00000\\") + len("SETUP.EXE -s -f2setup.log  -sms")
    argument = "x" * (127 - fixed + over)
    run, record = run_package(case_dir, short_temp, "SETUP.EXE", ["-s", "-f2setup.log", argument])

    if over:
        assert record is None
        assert read_log(case_dir / "setup.log") == ["WinExec failed: return=206"]
        assert run.exit_code == 1603
    else:
        assert len(record.cmdline) == 127 and record.cmdline.endswith(argument + " -sms")
        assert run.exit_code == 0
    assert files_left(short_temp) == set()


@pytest.mark.parametrize("hold_ms", [2000, 10000])
def test_zvdelete_window_is_waited_for_at_most_5_seconds(case_dir, short_temp, display, exclusive_prefix,  # noqa: F811
                                                         hold_ms):
    hold = case_dir / "hold.txt"
    package = make_setup_package(case_dir / "package.exe", "SETUP.EXE",
                                 {"SETUP.EXE": "zvsetup.exe", **DATA})
    run = run_stub(package, "-s", temp=winpath(short_temp), cwd=case_dir, display=display,
                   unix_env=exclusive_prefix, env={
        "SFXREC_FILE": winpath(case_dir / "record.txt"),
        "SFXREC_HOLDER": winpath(PROGRAMS / "zvsetup.exe"),
        "SFXREC_HOLD_MS": str(hold_ms),
        "SFXREC_WATCH": "DATA\\A.TXT",
        "SFXREC_HOLD_FILE": winpath(hold),
    })
    assert run.exit_code == 0
    assert "holder ready" in read_record(case_dir / "record.txt").other

    # The holder outlives the stub; its record is complete once it is done.
    lines = _wait_for_done(hold)
    times = dict(line.split(" ", 1) for line in lines if " " in line)
    assert times["gone"] != "never"
    gone = int(times["gone"])
    if hold_ms == 2000:
        # The files stay while the window is there, and go once it has.
        assert int(times["closed"]) <= gone < 4500
    else:
        # Given up 5 s after the stub first saw the window, long before it closed.
        assert 4900 <= gone < 9000


def _wait_for_done(path, seconds=30):
    import time
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if path.exists():
            lines = path.read_text().splitlines()
            if lines and lines[-1] == "done":
                return lines
        time.sleep(0.2)
    raise AssertionError(f"the holder did not finish: {path.read_text() if path.exists() else 'no record'}")
