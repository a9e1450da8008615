"""Holding a running Windows program still (SIGSTOP) at a moment that a test
has watched for, so that what the test does next happens at that moment of
the run, and not at whatever point the program has reached by the time the
test gets to it: the program cannot go on while it is held, however slow
the test is."""
import contextlib
import os
import signal
import time
from pathlib import Path

from conftest import winpath


def program_processes(exe: Path) -> list:
    """Unix ids of the Wine processes that run exe: each carries its Windows
    path in its command line."""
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


def all_stopped(pid: int) -> bool:
    """Whether every thread of the process has stopped (or it is gone)."""
    try:
        for task in Path(f"/proc/{pid}/task").iterdir():
            state = (task / "stat").read_text().rsplit(")", 1)[1].split()[0]
            if state not in ("T", "t", "Z", "X"):
                return False
    except OSError:
        pass
    return True


@contextlib.contextmanager
def held_still(exe: Path, timeout: float = 30):
    """Stops every process that runs exe and waits until the kernel has
    stopped each of its threads; lets them go on at the end. Yields the
    process ids (none when exe is not running)."""
    pids = program_processes(exe)
    for pid in pids:
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, signal.SIGSTOP)
    try:
        deadline = time.monotonic() + timeout
        while not all(all_stopped(pid) for pid in pids):
            assert time.monotonic() < deadline, f"{exe.name} did not stop"
            time.sleep(0.001)
        yield pids
    finally:
        for pid in pids:
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGCONT)
