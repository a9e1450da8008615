"""Shared pieces of the hand-off tests (launch, removal, password): packages
whose setup program is one of the recorders of tests/programs/setuprec.c,
the record they write, an X display for the tests that need windows, and a
Wine prefix of their own for the tests that must not meet other tests'
stubs (the "zvdelete" window is seen by every stub in a prefix; the fallback
working directory under the Windows directory is one per prefix) or that
need windows (a wineserver started by a process without a display makes no
windows for anyone, and the shared prefix's server may be such a one).
"""
import contextlib
import fcntl
import os
import shutil
import tempfile
import uuid
from dataclasses import dataclass, field
from pathlib import Path

import pytest

from conftest import STUB, PROGRAMS, WINEPREFIX, copy_wine_prefix, end_wine_server
from conftest import work_dir  # noqa: F401 (used by the tests)
from kits import rawpkg
from kits.display import xvfb

RECORDERS = ("setuprec.exe", "zvsetup.exe", "endsession.exe")


def recorder_bytes(name="setuprec.exe") -> bytes:
    return (PROGRAMS / name).read_bytes()


def make_setup_package(out: Path, setup_command: str, files: dict, **descriptor) -> Path:
    """A package of the given files (name with backslashes -> bytes), each a
    segment of its own, with setup_command as its SetupCommand. A value that
    names one of the recorders (e.g. "setuprec.exe") stands for its bytes."""
    segments = []
    for name, data in files.items():
        if isinstance(data, str) and data in RECORDERS:
            data = recorder_bytes(data)
        elif isinstance(data, str):
            data = data.encode()
        entry = name.rsplit("\\", 1)[-1]
        segments.append(rawpkg.segment(name.encode("cp1252"), rawpkg.zip_one(entry, data)))
    return rawpkg.make_package(STUB, out, segments, setup=setup_command.encode("cp1252"),
                               **descriptor)


@dataclass
class Record:
    cmdline: str = ""
    args: list = field(default_factory=list)
    cwd: str = ""
    exe: str = ""
    files: set = field(default_factory=set)
    # The same through the wide calls, exactly as named, with '/' as
    # files_below gives them (folders end in one).
    wide_files: set = field(default_factory=set)
    after: set = field(default_factory=set)
    other: list = field(default_factory=list)
    complete: bool = False


def read_record(path: Path):
    """The recorder's record, or None when it never ran."""
    if not path.exists():
        return None
    record = Record()
    # Names of another code page come in its bytes; 0x81 and the like, which
    # 1252 does not map, as U+FFFD.
    for line in path.read_bytes().decode("cp1252", errors="replace").splitlines():
        key, _, value = line.partition(" ")
        if key == "cmdline":
            record.cmdline = value
        elif key == "arg":
            record.args.append(value)
        elif key in ("cwd", "exe"):
            setattr(record, key, value)
        elif key == "file":
            record.files.add(value.upper())
        elif key == "filew":
            record.wide_files.add(bytes.fromhex(value).decode("utf-8").replace("\\", "/"))
        elif key == "after":
            record.after.add(value.upper())
        elif key == "end":
            record.complete = True
        else:
            record.other.append(line)
    return record


def run_work_dir(temp: Path, record: Record) -> str:
    """The folder the setup program ran from, as the stub names it in the
    command line: a folder of the run's own directly below TEMP, its name
    upper case and 8 characters at most."""
    folder = record.args[0].rsplit("\\", 1)[0] + "\\"
    base = work_dir(temp)
    assert folder.startswith(base), (folder, base)
    name = folder[len(base):-1]
    assert 0 < len(name) <= 8 and "\\" not in name and name == name.upper(), folder
    return folder


def files_left(root: Path) -> set:
    """Files and folders below root, upper case, with backslashes (folders
    end in one), as the recorder lists them."""
    out = set()
    for p in Path(root).rglob("*"):
        name = str(p.relative_to(root)).replace("/", "\\").upper()
        out.add(name + "\\" if p.is_dir() else name)
    return out


@pytest.fixture
def short_temp():
    """A TEMP folder with a short path, so that the setup program's command
    line (127 characters, the working directory included) has room."""
    path = Path(tempfile.mkdtemp(prefix="sfx", dir="/tmp"))
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture(scope="session")
def display():
    """An X display of this worker's own (Xvfb), for tests that need windows."""
    with xvfb() as (number, _):
        yield ":" + number


EXCLUSIVE_PREFIX = Path(str(WINEPREFIX) + ".handoff")
_RUN_ID = os.environ.get("PYTEST_XDIST_TESTRUNUID") or uuid.uuid4().hex


def _renew_exclusive_prefix():
    """A copy of the booted prefix, made once per test run: hard links for
    the installed files, real copies of the registry that wineserver
    rewrites."""
    marker = EXCLUSIVE_PREFIX / ".handoff-run"
    if marker.exists() and marker.read_text() == _RUN_ID:
        return
    copy_wine_prefix(EXCLUSIVE_PREFIX)
    # The tests here decide whether the fallback folder exists; a run in the
    # shared prefix that left one behind must not decide it for them.
    shutil.rmtree(EXCLUSIVE_PREFIX / "drive_c" / "windows" / "~TEMPEX.DIR", ignore_errors=True)
    marker.write_text(_RUN_ID)


@pytest.fixture
def exclusive_prefix(wine_prefix):
    """The unix_env for run_stub that selects the hand-off tests' own prefix.
    The test holds it alone while it runs, and its wineserver is ended
    after each test: whether windows can be made at all is settled by the
    display of the process that started the server."""
    with open(str(EXCLUSIVE_PREFIX) + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        _renew_exclusive_prefix()
        try:
            yield {"WINEPREFIX": str(EXCLUSIVE_PREFIX)}
        finally:
            end_wine_server(EXCLUSIVE_PREFIX)


def fallback_dir(prefix_env: dict) -> Path:
    """The fallback working directory "~TEMPEX.DIR" under the Windows
    directory of a prefix."""
    return Path(prefix_env["WINEPREFIX"]) / "drive_c" / "windows" / "~TEMPEX.DIR"


@contextlib.contextmanager
def removed_after(path: Path):
    try:
        yield path
    finally:
        shutil.rmtree(path, ignore_errors=True)
