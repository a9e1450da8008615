"""The command line and the log file under Wine: -s, -p and -f2 with their
prefix and case rules, repeats, values that do not fit, the log file's path
rules, and the exit codes."""
import pytest

from conftest import read_log, run_stub, winpath
from kits import rawpkg
from kits.extractkit import EXIT_FAILED, MSG_BAD_PASSWORD, MSG_CORRUPT, STUB, in_run_folder, make, msg_decompress
from kits.handoffkit import make_setup_package, short_temp  # noqa: F401


def corrupt_package(case_dir):
    """A package that always reports IDS_CORRUPT and needs no window."""
    body = rawpkg.segment(b"A.TXT", rawpkg.zip_one("A.TXT", b"a"))
    (case_dir / "stub").mkdir()
    return make(case_dir / "stub", [body], package_size=STUB.stat().st_size + len(body) + 1)


# (arguments, where the log is, relative to the stub's folder, or None for no log)
LOG_CASES = [
    ([], None),
    (["-s"], "SETUP.LOG"),
    (["-silent"], "SETUP.LOG"),
    (["-sms"], "SETUP.LOG"),
    (["-S"], None),
    (["/s"], None),
    (["s"], None),
    (["-f2x.log"], None),  # -f2 without -s logs nothing
    (["-s", "-f2x.log"], "x.log"),
    (["-f2x.log", "-s"], "x.log"),
    (["-s", "-f2a.log", "-f2b.log"], "b.log"),
    (["-s", "-f2"], "SETUP.LOG"),
    (["-s", "-f", "-f1x", "-F2y"], "SETUP.LOG"),
    (["-s", "-f2" + "L" * 260], "SETUP.LOG"),  # too long for its buffer: as if empty
]


@pytest.mark.parametrize("args,log", LOG_CASES, ids=[" ".join(a)[:30] or "none" for a, _ in LOG_CASES])
def test_log_file_place(case_dir, args, log):
    exe = corrupt_package(case_dir)
    elsewhere = case_dir / "cwd"
    elsewhere.mkdir()
    run = run_stub(exe, *args, cwd=elsewhere)
    assert run.exit_code == EXIT_FAILED
    logs = [p for p in case_dir.rglob("*") if p.is_file() and p.suffix.lower() == ".log"]
    if log is None:
        assert logs == []
    else:
        assert logs == [exe.parent / log]
        assert read_log(logs[0]) == [MSG_CORRUPT]


def test_log_at_a_full_path(case_dir):
    exe = corrupt_package(case_dir)
    target = case_dir / "logs" / "run.log"
    target.parent.mkdir()
    run = run_stub(exe, "-s", "-f2" + winpath(target))
    assert run.exit_code == EXIT_FAILED
    assert read_log(target) == [MSG_CORRUPT]
    assert not (exe.parent / "SETUP.LOG").exists()


def test_log_name_too_long_beside_the_stub_stays_in_the_current_directory(case_dir, short_temp):  # noqa: F811
    # The stub's folder and the name would pass 259 characters together.
    deep = case_dir / ("d" * 150)
    deep.mkdir()
    exe = make(deep, [rawpkg.segment(b"A.TXT", b"no zip")])
    name = "n" * 40 + ".log"
    assert len(winpath(deep)) + 1 + len(name) > 259
    # TEMP beside the deep stub would be too long for the working directory
    # and send the run to the fallback under the Windows directory, which a
    # failed decompression leaves behind; a short TEMP keeps it out of there.
    run = run_stub(exe, "-s", "-f2" + name, cwd=short_temp, case=case_dir)
    assert run.exit_code == EXIT_FAILED
    assert in_run_folder(read_log(short_temp / name), run.temp) == [msg_decompress("{R}A.TXT")]
    assert not (deep / name).exists()


def test_log_in_a_missing_folder_is_lost_quietly(case_dir):
    exe = corrupt_package(case_dir)
    run = run_stub(exe, "-s", "-f2" + winpath(case_dir / "missing" / "run.log"))
    assert run.exit_code == EXIT_FAILED
    assert not (case_dir / "missing").exists()
    assert not (exe.parent / "SETUP.LOG").exists()


def test_clean_silent_run_leaves_an_empty_log(case_dir):
    exe = make(case_dir, [rawpkg.segment(b"A.TXT", rawpkg.zip_one("A.TXT", b"a"))], product=b"Product")
    (case_dir / "SETUP.LOG").write_bytes(b"an earlier run\r\n")
    run = run_stub(exe, "-s")
    assert run.exit_code == 0
    assert (case_dir / "SETUP.LOG").read_bytes() == b""


PASSWORD = b"Open Sesame"
PASSWORD_39 = b"p" * 39


@pytest.mark.parametrize("password,args,accepted", [
    (PASSWORD, ["-pOpen Sesame"], True),
    (PASSWORD, ["-pwrong", "-pOpen Sesame"], True),  # the last -p wins
    (PASSWORD, ["-pOpen Sesame", "-pwrong"], False),
    (PASSWORD, ["-popen sesame"], False),
    (PASSWORD, ["-P", "Open Sesame"], False),
    (PASSWORD, ["-p"], False),
    (PASSWORD, [], False),
    (PASSWORD_39, ["-p" + "p" * 39], True),
    # 40 characters cannot be a package password; they are not cut to 39
    (PASSWORD_39, ["-p" + "p" * 40], False),
], ids=["right", "last-wins", "last-wrong", "case", "capital-P", "empty", "none", "39", "40"])
def test_password_option(case_dir, password, args, accepted):
    exe = make(case_dir, [rawpkg.segment(b"A.TXT", rawpkg.zip_one("A.TXT", b"a"))], password=password)
    run = run_stub(exe, "-s", *args)
    log = read_log(case_dir / "SETUP.LOG")
    if accepted:
        assert (run.exit_code, log) == (0, [])
        assert (run.temp / "A.TXT").exists()
    else:
        assert (run.exit_code, log) == (EXIT_FAILED, [MSG_BAD_PASSWORD])


@pytest.mark.parametrize("setup_exit", [0, 7, 1603])
def test_exit_code_of_a_run_with_a_setup_program(case_dir, short_temp, setup_exit):  # noqa: F811
    exe = make_setup_package(case_dir / "pkg.exe", "SETUP.EXE", {"SETUP.EXE": "setuprec.exe"})
    run = run_stub(exe, "-s", temp=winpath(short_temp),
                   env={"SFXREC_EXIT": str(setup_exit), "SFXREC_FILE": winpath(case_dir / "record.txt")})
    assert run.exit_code == setup_exit
