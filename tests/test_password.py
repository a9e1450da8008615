"""A locked package opens only with its password. These runs are silent or
give -p, so no dialog is offered; typing into IDD_PASSWORD is driven with the
other window tests."""
import pytest

from conftest import read_log, run_stub, winpath
from kits.handoffkit import files_left, make_setup_package, read_record, short_temp  # noqa: F401

PASSWORD = "Open Sesame"  # with a blank: -p takes the whole argument
LONGEST = "x" * 38 + "9"  # 39 characters, the most a password holds


@pytest.mark.parametrize("password, args, accepted", [
    (PASSWORD, ["-p" + PASSWORD], True),
    (PASSWORD, ["-s", "-p" + PASSWORD], True),
    (PASSWORD, ["-s", "-pOpen"], False),
    (PASSWORD, ["-s", "-popen sesame"], False),  # letter case counts
    (PASSWORD, ["-s"], False),                   # silent: no dialog, refused
    (PASSWORD, ["-s", "-p"], False),             # "-p" alone is no password
    (PASSWORD, ["-s", "-pwrong", "-p" + PASSWORD], True),  # the last -p wins
    (LONGEST, ["-s", "-p" + LONGEST], True),
    (LONGEST, ["-s", "-p" + LONGEST[:-1]], False),
], ids=["right", "right-silent", "wrong", "case", "silent-none", "empty", "last-wins", "39-chars", "38-of-39"])
def test_password(case_dir, short_temp, password, args, accepted):
    package = make_setup_package(case_dir / "package.exe", "SETUP.EXE",
                                 {"SETUP.EXE": "setuprec.exe", "DATA\\A.TXT": "a"}, password=password.encode())
    # (A bare log name goes beside the package, and keeps the setup
    # program's command line short.)
    log = case_dir / "setup.log"
    record_path = case_dir / "record.txt"
    run = run_stub(package, "-f2setup.log", *args, temp=winpath(short_temp), cwd=case_dir,
                   env={"SFXREC_FILE": winpath(record_path)})
    record = read_record(record_path)
    silent = "-s" in args

    if accepted:
        assert run.exit_code == 0
        assert record and record.complete and "DATA\\A.TXT" in record.files
        # The password never reaches the setup program.
        assert password not in record.cmdline
        assert not any(a.startswith("-p") for a in record.args)
        assert files_left(short_temp) == set()
    else:
        assert record is None
        assert files_left(short_temp) == set(), "nothing is extracted before the password is accepted"
    if silent:
        lines = read_log(log)
        assert lines == ([] if accepted else ["You have entered an incorrect password."])
        assert not any(password in line for line in lines)
