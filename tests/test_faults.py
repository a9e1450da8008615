"""Faults around the stub under Wine: a full disk, files that others hold or
that cannot be written, a read-only package, two runs at once, a run killed
half-way, and setup programs that crash, hang or leave a child behind. In
none of them may a failure pass for success.

Disks: small tmpfs mounts (this needs the right to mount; without it the
tests skip). A mount is mapped as drive T: in a Wine prefix of this worker's
own, so that the stub's free-space test sees the small disk itself.
"""
import os
import re
import shutil
import signal
import subprocess
import threading
import time
import uuid
import zipfile
from pathlib import Path

import pytest

from conftest import (WINE, PROGRAMS, WINEPREFIX, WineProcess, copy_wine_prefix, end_wine_server, files_below, read_log,
                      run_stub, wine_environment, wine_run, winpath)
from kits import rawpkg
from kits.extractkit import EXIT_FAILED, STUB, in_run_folder, msg_decompress, msg_failed
from kits.handoffkit import short_temp  # noqa: F401

TEMP_ARCHIVE = "~ZV_CMPX.~~~"
FAULTS = PROGRAMS / "faults.exe"


def random_bytes(size):
    return os.urandom(size)


def zeros_segment(name, size):
    """A segment whose deflated archive is small but expands to size bytes."""
    return rawpkg.segment(name, rawpkg.zip_one(name.rsplit(b"\\", 1)[-1], b"\0" * size))


def stored_segment(name, data):
    return rawpkg.segment(name, rawpkg.zip_one(name.rsplit(b"\\", 1)[-1], data, method=zipfile.ZIP_STORED))


def silent_log(exe):
    log = exe.parent / "SETUP.LOG"
    return read_log(log) if log.exists() else None


# ---- small disks ---------------------------------------------------------------

@pytest.fixture
def small_disk(tmp_path):
    """mount(size, read_only=False) -> a fresh tmpfs of that size; unmounted
    after the test."""
    mounted = []

    def mount(size, read_only=False):
        point = tmp_path / f"disk{len(mounted)}"
        point.mkdir()
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", str(point)],
                                capture_output=True, text=True)
        if result.returncode != 0:
            pytest.skip(f"cannot mount a tmpfs here: {result.stderr.strip()}")
        mounted.append(point)
        return point

    yield mount
    for point in reversed(mounted):
        subprocess.run(["umount", "-l", str(point)], capture_output=True)


def make_read_only(point):
    subprocess.run(["mount", "-o", "remount,ro", str(point)], check=True)


@pytest.fixture(scope="session")
def drive_prefix(wine_prefix, worker_id):
    """A copy of the booted prefix for this worker (hard links, real copies
    of the registry), whose drive T: the tests point at their small disks."""
    prefix = Path(f"{WINEPREFIX}.faults-{worker_id}")
    copy_wine_prefix(prefix)
    yield prefix
    end_wine_server(prefix)
    shutil.rmtree(prefix, ignore_errors=True)


@pytest.fixture
def drive_t(drive_prefix):
    """map(point) -> the unix_env that runs the stub in the worker's prefix
    with T: on point. The fallback directory of that prefix is emptied."""
    link = drive_prefix / "dosdevices" / "t:"
    fallback = drive_prefix / "drive_c" / "windows" / "~TEMPEX.DIR"

    def map_drive(point):
        if link.is_symlink() or link.exists():
            link.unlink()
        link.symlink_to(point)
        return {"WINEPREFIX": str(drive_prefix)}

    yield map_drive
    end_wine_server(drive_prefix)
    if link.is_symlink():
        link.unlink()
    shutil.rmtree(fallback, ignore_errors=True)


def test_too_little_space_picks_the_fallback(case_dir, small_disk, drive_t):
    disk = small_disk("64k")
    env = drive_t(disk)
    exe = rawpkg.make_package(STUB, case_dir / "pkg.exe", [stored_segment(b"SUB\\A.BIN", random_bytes(100000))])
    run = run_stub(exe, "-s", temp="T:\\", unix_env=env)
    assert (run.exit_code, silent_log(exe)) == (0, [])
    assert files_below(disk) == set()
    fallback = Path(env["WINEPREFIX"]) / "drive_c" / "windows" / "~TEMPEX.DIR"
    assert (fallback / "SUB" / "A.BIN").stat().st_size == 100000


@pytest.mark.parametrize("setup", [b"", b"SETUP.EXE"], ids=["without-setup", "with-setup"])
def test_disk_full_while_copying_an_archive(case_dir, small_disk, drive_t, setup):
    # The first file fills most of the disk; the second segment's archive
    # no longer fits. The free-space test passed: the package is small.
    disk = small_disk("1m")
    env = drive_t(disk)
    segments = [zeros_segment(b"BIG.BIN", 900 * 1024), stored_segment(b"SUB\\NEXT.BIN", random_bytes(256 * 1024))]
    exe = rawpkg.make_package(STUB, case_dir / "pkg.exe", segments, setup=setup)
    assert exe.stat().st_size < 512 * 1024
    run = run_stub(exe, "-s", temp="T:\\", unix_env=env)
    assert (run.exit_code, silent_log(exe)) == (EXIT_FAILED, [msg_failed(-10)])
    # What the run wrote went: the run's own folder whole, or, unpacked into
    # TEMP itself, the first file, the cut archive and its folder.
    assert files_below(disk) == set()


def test_disk_full_while_expanding(case_dir, small_disk, drive_t):
    disk = small_disk("1m")
    env = drive_t(disk)
    exe = rawpkg.make_package(STUB, case_dir / "pkg.exe", [zeros_segment(b"BIG.BIN", 2 << 20)])
    run = run_stub(exe, "-s", temp="T:\\", unix_env=env)
    assert (run.exit_code, in_run_folder(silent_log(exe), "T:\\")) == (EXIT_FAILED, [msg_decompress("{R}BIG.BIN")])
    assert files_below(disk) == set()


def test_working_directory_that_cannot_be_written(case_dir, small_disk):
    # The run's own folder cannot be made there, whatever the package holds.
    disk = small_disk("1m")
    make_read_only(disk)
    temp = winpath(disk).upper() + "\\"
    for name in [b"A.TXT", b"SUB\\A.TXT"]:
        exe = rawpkg.make_package(STUB, case_dir / "pkg.exe", [stored_segment(name, b"a")])
        run = run_stub(exe, "-s", temp=winpath(disk))
        log = silent_log(exe)
        assert (run.exit_code, log[1:]) == (EXIT_FAILED, [msg_failed(-13)])
        assert re.fullmatch(re.escape("Could not create the directory " + temp) + r"~ZV[0-9A-F]{5}\.", log[0]), log


@pytest.mark.parametrize("silent", [False, True], ids=["shown", "silent"])
def test_package_on_a_read_only_disk(case_dir, small_disk, silent):
    # Nothing is written beside the package; in silent mode the log file
    # cannot be made there, which costs only the log.
    disk = small_disk("1m")
    exe = rawpkg.make_package(STUB, disk / "pkg.exe", [stored_segment(b"SUB\\A.TXT", b"a")])
    make_read_only(disk)
    run = run_stub(exe, *(["-s"] if silent else []), case=case_dir)
    assert run.exit_code == 0
    assert (run.temp / "SUB" / "A.TXT").read_bytes() == b"a"
    assert files_below(disk) == {"pkg.exe"}


# ---- files held by others -----------------------------------------------------

class Holder:
    """faults.exe holding a file open with no sharing (or, in mode "lock",
    a named mutex), in the same prefix as the stub, until it is released or
    its time runs out."""

    def __init__(self, path, ms=30000, mode="hold"):
        held = winpath(path) if isinstance(path, Path) else path
        self.process = WineProcess([WINE, FAULTS, mode, held, ms], wine_environment(),
                                   f"faults.exe {mode} {path}")
        line = self.process.wait_for_line("HELD", timeout=60)
        assert line == "HELD", f"holder: {self.process.output()!r}"

    def close(self):
        self.process.stop()


def test_target_file_held_open_by_another_process(case_dir):
    # The file cannot be replaced while another program holds it: the move
    # of the run's files into TEMP fails on it, and every file moved before
    # it goes back; TEMP stays as it was.
    temp = case_dir / "temp"
    temp.mkdir()
    (temp / "A.TXT").write_bytes(b"old")
    exe = rawpkg.make_package(STUB, case_dir / "pkg.exe",
                              [stored_segment(b"FIRST.TXT", b"first"), stored_segment(b"A.TXT", b"new data")])
    holder = Holder(temp / "A.TXT")
    try:
        run = run_stub(exe, "-s")
    finally:
        holder.close()
    log = silent_log(exe)
    assert (run.exit_code, log[1:]) == (EXIT_FAILED, [msg_failed(-8)])
    assert log[0].startswith("Could not create destination file " + winpath(temp).upper() + "\\A.TXT."), log
    assert (temp / "A.TXT").read_bytes() == b"old"
    assert files_below(temp) == {"A.TXT"}


@pytest.mark.parametrize("mode", ["hold", "write"])
def test_temporary_archive_of_another_run_is_left_alone(case_dir, mode):
    # What a run meets of another that copies its archive in TEMP itself (as
    # a stub before the run's own folder did): none of its names, and the
    # other run's data stays as it is.
    temp = case_dir / "temp"
    temp.mkdir()
    exe = rawpkg.make_package(STUB, case_dir / "pkg.exe", [stored_segment(b"A.TXT", b"new data")])
    holder = Holder(temp / TEMP_ARCHIVE, mode=mode)
    try:
        run = run_stub(exe, "-s")
    finally:
        holder.close()
    assert (run.exit_code, silent_log(exe)) == (0, [])
    assert (temp / "A.TXT").read_bytes() == b"new data"
    assert (temp / TEMP_ARCHIVE).read_bytes() == (b"h" * 4096 if mode == "write" else b"")
    assert files_below(temp) == {"A.TXT", TEMP_ARCHIVE}


# ---- two runs at once, a run killed half-way ----------------------------------

def big_package(out: Path, seed: bytes, count=3, size=8 << 20):
    """Segments of incompressible data, stored: copying them takes a while."""
    files = {f"SUB\\PART{i}.BIN".encode(): (seed * (size // len(seed) + 1))[:size] for i in range(count)}
    segments = [stored_segment(name, data) for name, data in files.items()]
    return rawpkg.make_package(STUB, out, segments), files


COMMIT_LOCK = "~ZV_COMMIT"


def test_two_packages_at_once_into_the_same_temp(case_dir):
    # Two packages without a setup program, of the same names, both
    # unpacked in full at the same time: the lock of the moves into TEMP is
    # held here until both runs' folders are complete. Both succeed, and
    # TEMP holds the files of one of them, every one of that one's.
    temp = case_dir / "temp"
    temp.mkdir()
    packages = []
    for label in ("one", "two"):
        (case_dir / label).mkdir()
        packages.append(big_package(case_dir / label / "pkg.exe", random_bytes(1 << 16), size=1 << 20))
    runs = [None, None]

    def run(i):
        runs[i] = run_stub(packages[i][0], "-s", temp=winpath(temp), timeout=120)

    lock = Holder(COMMIT_LOCK, ms=120000, mode="lock")
    threads = [threading.Thread(target=run, args=(i,)) for i in range(2)]
    try:
        for thread in threads:
            thread.start()
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline and sum(complete_run_folder(folder, packages[0][1])
                                                  for folder in temp.glob("~ZV*")) < 2:
            time.sleep(0.01)
        both = sorted(files_below(temp))
    finally:
        lock.close()
        for thread in threads:
            thread.join()
    assert sum(1 for name in both if name.count("/") == 1 and name.endswith("/")) == 2, both
    for (exe, files), result in zip(packages, runs):
        assert (result.exit_code, silent_log(exe)) == (0, [])
    assert files_below(temp) == {"SUB/", *(name.decode().replace("\\", "/") for name in packages[0][1])}
    found = {name: (temp / name.decode().replace("\\", "/")).read_bytes() for name in packages[0][1]}
    assert found in (packages[0][1], packages[1][1])


def complete_run_folder(folder: Path, files) -> bool:
    """Whether a run's own folder holds every file of the package, whole,
    and no temporary archive: the run has written and checked them all."""
    for name in files:
        path = folder / name.decode().replace("\\", "/")
        if not path.exists() or path.stat().st_size != len(files[name]):
            return False
    return not any(folder.rglob(TEMP_ARCHIVE))


def stub_processes(exe: Path):
    """Unix ids of the Wine processes that run exe."""
    found = []
    needle = winpath(exe).encode().lower()
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if needle in (entry / "cmdline").read_bytes().lower():
                    found.append(int(entry.name))
            except OSError:
                pass
    return found


def test_stub_killed_in_the_middle_of_a_segment_and_run_again(case_dir):
    # A run killed while it copies an archive leaves its own folder behind,
    # and nothing else: none of its files are in TEMP. The next run of the
    # package installs them all, and leaves the killed run's folder alone.
    exe, files = big_package(case_dir / "pkg.exe", random_bytes(1 << 16), count=4, size=16 << 20)
    temp = case_dir / "temp"
    temp.mkdir()
    result = {}
    thread = threading.Thread(target=lambda: result.update(run=run_stub(exe, "-s", timeout=120)))
    thread.start()
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and not any(a.stat().st_size > 0 for a in temp.glob("~ZV*/SUB/" + TEMP_ARCHIVE)):
        time.sleep(0.005)
    for pid in stub_processes(exe):
        os.kill(pid, signal.SIGKILL)
    thread.join()
    # (Wine reports a process killed by a signal with exit code 0.)
    [killed] = temp.glob("~ZV*")
    assert (killed / "SUB" / TEMP_ARCHIVE).exists(), "the stub was not stopped in a segment"
    assert not (killed / "SUB" / "PART3.BIN").exists()
    left = files_below(temp)
    assert all(name.startswith(killed.name + "/") or name == killed.name + "/" for name in left), left

    run = run_stub(exe, "-s")
    assert (run.exit_code, silent_log(exe)) == (0, [])
    assert files_below(temp) == {"SUB/", *(name.decode().replace("\\", "/") for name in files)} | left
    for name, data in files.items():
        assert (temp / name.decode().replace("\\", "/")).read_bytes() == data


# ---- setup programs that misbehave ---------------------------------------------

def setup_package(case_dir, mode):
    segments = [rawpkg.segment(b"FAULTS.EXE", rawpkg.zip_one("FAULTS.EXE", FAULTS.read_bytes())),
                rawpkg.segment(b"DATA\\D.TXT", rawpkg.zip_one("D.TXT", b"d"))]
    return rawpkg.make_package(STUB, case_dir / "pkg.exe", segments, setup=b"FAULTS.EXE " + mode.encode())


def below_run_folder(temp) -> set:
    """What a run with a setup program left in TEMP, relative to the
    folder of its own: there is that one folder at most."""
    folders = list(temp.iterdir())
    assert len(folders) <= 1 and all(p.is_dir() for p in folders), folders
    return files_below(folders[0]) if folders else set()


def test_setup_program_that_crashes(case_dir, short_temp):  # noqa: F811
    # The crash's code reaches whoever started the package; the files go
    # (but for the program itself when a debugger still holds it).
    exe = setup_package(case_dir, "crash")
    run = run_stub(exe, "-s", temp=winpath(short_temp))
    assert (run.exit_code, silent_log(exe)) == (0xC0000005, [])
    assert below_run_folder(short_temp) <= {"FAULTS.EXE"}


def test_setup_program_that_hangs_until_killed(case_dir, short_temp):  # noqa: F811
    exe = setup_package(case_dir, "hang")
    pid_file = case_dir / f"pid-{uuid.uuid4().hex}.txt"
    result = {}
    thread = threading.Thread(target=lambda: result.update(
        run=run_stub(exe, "-s", temp=winpath(short_temp), env={"FAULTS_PIDFILE": winpath(pid_file)})))
    thread.start()
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and not (pid_file.exists() and pid_file.read_text().strip()):
        time.sleep(0.05)
    time.sleep(1)
    assert thread.is_alive(), "the stub did not wait for its setup program"
    pid = pid_file.read_text().split()[0]
    killed = wine_run(FAULTS, "kill", pid, "77")
    assert killed.returncode == 0
    thread.join(timeout=60)
    assert not thread.is_alive()
    assert (result["run"].exit_code, silent_log(exe)) == (77, [])
    assert below_run_folder(short_temp) <= {"FAULTS.EXE"}


def test_setup_program_whose_child_outlives_it(case_dir, short_temp):  # noqa: F811
    # The stub waits for the setup program, not for what it started: it
    # removes what it can and ends while the child still runs. The child's
    # program file is in use and stays.
    exe = setup_package(case_dir, "spawn")
    child_file = case_dir / "child.txt"
    # The child may hold Wine's standard error, handed down from launch.exe;
    # the run is over when launch.exe has ended all the same.
    run = run_stub(exe, "-s", temp=winpath(short_temp), env={"FAULTS_CHILDFILE": winpath(child_file),
                                                             "FAULTS_LINGER_MS": "6000"})
    child_then = child_file.read_text() if child_file.exists() else ""
    try:
        assert (run.exit_code, silent_log(exe)) == (0, [])
        assert "done" not in child_then
        assert below_run_folder(short_temp) <= {"FAULTS.EXE"}
    finally:
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and "done" not in (child_file.read_text() if child_file.exists() else ""):
            time.sleep(0.1)
    assert child_file.read_text().split() == ["started", "done"]
