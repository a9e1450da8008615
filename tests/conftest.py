"""Fixtures for the integration tests: real packages, run under Wine.

Every test gets its own folder (and, through launch.exe, its own TEMP), so
the tests run in parallel in one Wine prefix. ./sfx test makes that prefix
fresh for each run; without SFX_WINEPREFIX (SFX_WINEPREFIX64) a prefix below
the build folder is made on first use, by the first test that starts a
Windows program: a test that starts none needs no Wine at all.

One run of the suite is for one Windows architecture (SFX_ARCH: x86, the
default, or x64): its stub, the helper programs built for it, the Wine
loader that runs them and a prefix of its kind. ./sfx test runs the suite
once for each architecture the host runs; the tests marked wine_free (they
start no Windows program) run with the first alone.

Programs under Wine write their output to files, never to pipes: the program
that starts a prefix's Wine server hands its standard handles on to the
server and to the helper processes it starts (services, winedevice,
explorer), which hold them until the server ends, long after the program; a
pipe read to its end would wait for them.
"""
import contextlib
import fcntl
import os
import shutil
import subprocess
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

import pytest

ROOT = Path(__file__).resolve().parent.parent
BUILD = Path(os.environ.get("SFX_BUILD_DIR", ROOT / "build"))
DIST = Path(os.environ.get("SFX_DIST_DIR", ROOT / "dist"))


@dataclass(frozen=True)
class Arch:
    """What one Windows architecture's run uses: the suffix of its programs'
    names (sfxstub64.exe), its build tree, its Wine loader and prefix."""
    name: str
    suffix: str
    wine_arch: str
    loader: str

    @property
    def tree(self) -> Path:
        return BUILD / f"cross{self.suffix}"

    @property
    def stub(self) -> Path:
        return DIST / f"sfxstub{self.suffix}.exe"


ARCHES = {"x86": Arch("x86", "", "win32", "/usr/lib/wine/wine"),
          "x64": Arch("x64", "64", "win64", "/usr/lib/wine/wine64")}
ARCH = ARCHES[os.environ.get("SFX_ARCH", "x86")]
# The stub and the Windows programs of this run's architecture.
STUB = ARCH.stub
PROGRAMS = ARCH.tree / "tests" / "programs"
SFXPACK_EXE = ARCH.tree / "sfxpack" / "sfxpack.exe"
WINE = ARCH.loader
WINEPREFIX = Path(os.environ.get(f"SFX_WINEPREFIX{ARCH.suffix}", BUILD / f"wineprefix{ARCH.suffix}"))


def winpath(path) -> str:
    """The Windows form of a Unix path, through Wine's Z: drive."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def work_dir(temp: Path) -> str:
    """WorkDir as the stub makes it from a TEMP folder: upper case, with a backslash."""
    return winpath(temp).upper() + "\\"


def wine_environment(display: Optional[str] = None, extra: Optional[dict] = None) -> dict:
    env = dict(os.environ)
    env.update(WINEPREFIX=str(WINEPREFIX), WINEARCH=ARCH.wine_arch, WINELOADER=WINE, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    env.pop("DISPLAY", None)
    if display:
        env["DISPLAY"] = display
    if extra:
        env.update(extra)
    return env


# Seconds a program may take to end once it has printed its last line.
END_GRACE = 5


class WineProcess:
    """A program under Wine (or wineboot) started with its output in unnamed
    files. what names it and what it does, for the failure when it hangs."""

    def __init__(self, command, env: dict, what: str, cwd=None):
        if _running_wine_free_test:
            raise AssertionError(f"{_running_wine_free_test} is marked wine_free but starts {what}")
        if command[0] == WINE:
            ensure_wine_prefix()
        self.what = what
        self._stdout = tempfile.TemporaryFile()
        self._stderr = tempfile.TemporaryFile()
        self.process = subprocess.Popen([str(c) for c in command], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                        stdout=self._stdout, stderr=self._stderr)

    def output(self) -> tuple:
        """(stdout, stderr) as far as written. pread leaves alone the file
        offset, which the program shares."""
        return tuple(os.pread(f.fileno(), os.fstat(f.fileno()).st_size, 0) for f in (self._stdout, self._stderr))

    def line(self, starts) -> Optional[str]:
        """The first line of stdout so far that begins with one of starts."""
        for line in self.output()[0].decode("latin-1").splitlines():
            if line.startswith(starts):
                return line
        return None

    def wait_for_line(self, starts, timeout: float) -> Optional[str]:
        """line(starts) as soon as there is one; None when the program ends
        without it. No such line within timeout fails the test."""
        deadline = time.monotonic() + timeout
        while self._running(deadline, f"printed no line starting {starts!r} within {timeout:g} s"):
            found = self.line(starts)
            if found is not None:
                return found
        return self.line(starts)

    def finish(self, timeout: float, last_line=()) -> subprocess.CompletedProcess:
        """Waits for the end and gives the output. Once a line that begins
        with one of last_line is out, the result is in: the program gets
        END_GRACE seconds more to end and is then ended. A program still
        running after timeout is ended and fails the test."""
        deadline = time.monotonic() + timeout
        printed_last = None
        while self._running(deadline, f"did not end within {timeout:g} s"):
            if printed_last is None and last_line and self.line(last_line) is not None:
                printed_last = time.monotonic()
            if printed_last is not None and time.monotonic() > printed_last + END_GRACE:
                self.process.kill()
        stdout, stderr = self.output()
        self.stop()
        return subprocess.CompletedProcess(self.process.args, self.process.returncode, stdout, stderr)

    def stop(self):
        """Ends the program if it still runs, and closes its output files."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self._stdout.close()
        self._stderr.close()

    def _running(self, deadline: float, failure: str) -> bool:
        """Whether the program still runs, after waiting for its end a
        moment; past the deadline it is ended and the test fails."""
        try:
            self.process.wait(timeout=0.05)
            return False
        except subprocess.TimeoutExpired:
            if time.monotonic() < deadline:
                return True
        stdout, stderr = self.output()
        self.stop()
        raise AssertionError(f"{self.what}: {failure}, ended it; stdout {stdout[-2000:]!r}, "
                             f"stderr {stderr[-2000:]!r}")


def _wineserver(prefix: Path, option: str):
    subprocess.run(["wineserver", option], env=wine_environment(extra={"WINEPREFIX": str(prefix)}),
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)


def wait_for_wine_server(prefix: Path):
    """Waits until the prefix's Wine server has ended (it ends soon after its
    last program) and has written the registry."""
    _wineserver(prefix, "-w")


def end_wine_server(prefix: Path):
    """Ends the prefix's Wine server with every program in it."""
    _wineserver(prefix, "-k")
    _wineserver(prefix, "-w")


_prefix_ready = False


def ensure_wine_prefix():
    """Boots the prefix once, for the first Windows program of a worker;
    concurrent workers wait on a lock file."""
    global _prefix_ready
    if _prefix_ready:
        return
    WINEPREFIX.parent.mkdir(parents=True, exist_ok=True)
    with open(str(WINEPREFIX) + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not (WINEPREFIX / "system.reg").exists():
            _prefix_ready = True  # the boot below is a Windows program too
            boot = WineProcess([WINE, "wineboot", "-i"], wine_environment(), f"wineboot -i making {WINEPREFIX}")
            boot = boot.finish(timeout=600)
            assert boot.returncode == 0, f"wineboot -i failed ({boot.returncode}): {boot.stderr[-2000:]!r}"
            wait_for_wine_server(WINEPREFIX)
    _prefix_ready = True


def copy_wine_prefix(prefix: Path) -> dict:
    """Makes prefix a fresh copy of the booted prefix, for tests that need
    a Wine server of their own: hard links for the installed files, real
    copies of the registry files, which wineserver rewrites. An earlier copy
    is ended and removed first. Returns the environment that selects it."""
    ensure_wine_prefix()
    env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all")
    env.pop("DISPLAY", None)
    if prefix.exists():
        end_wine_server(prefix)
        shutil.rmtree(prefix)
    # Hard links, as cp -al makes them, but past the registry's temporary
    # files: the shared prefix's server may be saving the registry, and a
    # file that goes between the listing and the link would fail the copy.
    shutil.copytree(WINEPREFIX, prefix, symlinks=True, copy_function=os.link,
                    ignore=shutil.ignore_patterns("reg*.tmp"))
    for reg in prefix.glob("*.reg"):
        reg.unlink()
        shutil.copy2(WINEPREFIX / reg.name, reg)
    return env


# A test that makes whole copies of a Wine prefix (every sfxpack run copies
# its template, 0.6 GB for win32 and 1.3 GB for win64) takes one of a few
# slots first, so that a run on many cores does not hold a copy for every
# worker at once on a disk that other work shares.
PREFIX_COPY_SLOTS = int(os.environ.get("SFX_TEST_PREFIX_COPIES", "3"))


@contextlib.contextmanager
def prefix_copy_slot():
    folder = BUILD / "prefix-copy-slots"
    folder.mkdir(parents=True, exist_ok=True)
    while True:
        for slot in range(PREFIX_COPY_SLOTS):
            lock = open(folder / f"{slot}.lock", "w")
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                lock.close()
                continue
            try:
                yield
            finally:
                lock.close()
            return
        time.sleep(0.2)


@pytest.fixture(autouse=True)
def _prefix_copies(request):
    if request.node.get_closest_marker("prefix_copies") is None:
        yield
        return
    with prefix_copy_slot():
        yield


def set_registry_value(prefix: Path, key: str, name: str, data: str, kind: str = "REG_SZ"):
    """Writes one registry value into the prefix and waits until its Wine
    server has ended, so that the value is on disk and the next program
    starts a server that reads it."""
    added = wine_run("reg", "add", key, "/v", name, "/t", kind, "/d", data, "/f",
                     unix_env={"WINEPREFIX": str(prefix)})
    assert added.returncode == 0, f"reg add {key} {name} in {prefix} failed: {added.stderr!r}"
    wait_for_wine_server(prefix)


@pytest.fixture(scope="session")
def dist() -> Path:
    return DIST


@pytest.fixture(scope="session")
def programs() -> Path:
    return PROGRAMS


def pytest_configure(config):
    config.addinivalue_line("markers", "wine_free: starts no Windows program, so runs once, not once per stub; "
                                       "wine_free(False) on a test of a module so marked takes it out")
    config.addinivalue_line("markers", "arch(NAME): starts Windows programs of that architecture alone (x86, x64), "
                                       "so runs in that architecture's run alone")
    config.addinivalue_line("markers", "prefix_copies: copies whole Wine prefixes, so waits for one of a few slots")


def wine_free(node) -> bool:
    marker = node.get_closest_marker("wine_free")
    return marker is not None and (not marker.args or bool(marker.args[0]))


def pytest_collection_modifyitems(config, items):
    """Leaves out the tests of another architecture and, in the run of a
    second architecture, the wine_free tests, which have run already
    (SFX_WINE_FREE_DONE=1)."""
    done = os.environ.get("SFX_WINE_FREE_DONE") == "1"

    def elsewhere(item) -> bool:
        marker = item.get_closest_marker("arch")
        return (marker is not None and marker.args[0] != ARCH.name) or (done and wine_free(item))

    left_out = [item for item in items if elsewhere(item)]
    if left_out:
        config.hook.pytest_deselected(items=left_out)
        items[:] = [item for item in items if not elsewhere(item)]


# The test now running when it is marked wine_free (its node id), else "".
_running_wine_free_test = ""


@pytest.fixture(autouse=True)
def _wine_free_guard(request):
    """A test marked wine_free that starts a Windows program fails."""
    global _running_wine_free_test
    _running_wine_free_test = request.node.nodeid if wine_free(request.node) else ""
    yield
    _running_wine_free_test = ""


@pytest.fixture(scope="session")
def wine_prefix():
    ensure_wine_prefix()
    return WINEPREFIX


@pytest.fixture
def case_dir(tmp_path) -> Path:
    return tmp_path


def sfxpack(*args, check=False, cwd=None, env=None) -> subprocess.CompletedProcess:
    full_env = dict(os.environ)
    if env:
        full_env.update(env)
    result = subprocess.run([str(DIST / "sfxpack"), *map(str, args)], cwd=cwd, env=full_env,
                            capture_output=True, text=True)
    if check and result.returncode != 0:
        raise AssertionError(f"sfxpack {' '.join(map(str, args))} failed ({result.returncode}): {result.stderr}")
    return result


def make_tree(root: Path, files: dict) -> Path:
    """Writes files (relative names with '/') below root; returns root."""
    root.mkdir(parents=True, exist_ok=True)
    for name, content in files.items():
        path = root / name
        if name.endswith("/"):
            path.mkdir(parents=True, exist_ok=True)
            continue
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content.encode() if isinstance(content, str) else content)
    return root


def build_package(out: Path, inputs, *extra_args) -> Path:
    """sfxpack build with the stub from dist; fails the test on any error."""
    inputs = [inputs] if isinstance(inputs, (str, Path)) else list(inputs)
    sfxpack("build", "-o", out, "--stub", STUB, *extra_args, *inputs, check=True)
    return out


def quote_argument(argument: str) -> str:
    """Quotes one argument by the rules CommandLineToArgvW splits by."""
    if argument and not any(c in argument for c in ' \t"'):
        return argument
    out, backslashes = '"', 0
    for c in argument:
        if c == "\\":
            backslashes += 1
        elif c == '"':
            out += "\\" * (2 * backslashes + 1) + '"'
            backslashes = 0
        else:
            out += "\\" * backslashes + c
            backslashes = 0
    return out + "\\" * (2 * backslashes) + '"'


@dataclass
class StubRun:
    exit_code: int
    temp: Optional[Path]
    stdout: str
    stderr: str


def run_stub(exe: Path, *args, temp="DEFAULT", cwd: Optional[Path] = None, timeout: float = 120,
             display: Optional[str] = None, raw_cmdline: Optional[str] = None, env: Optional[dict] = None,
             unix_env: Optional[dict] = None, encoding: str = "cp1252", case: Optional[Path] = None) -> StubRun:
    """Runs a package (or any Windows program) through launch.exe.

    temp: "DEFAULT" makes a fresh TEMP folder beside the exe (or in case);
    a str sets TEMP to exactly that Windows text (through the wide call when
    encoding cannot hold it); None unsets TEMP.
    raw_cmdline replaces the quoted argument list after the program path.
    encoding: the code page the command line and variables are encoded in.
    A program still running after timeout seconds is ended by launch.exe
    and fails the test.
    """
    exe = Path(exe)
    program = winpath(exe)
    command = quote_argument(program) if " " in program else program
    if raw_cmdline is not None:
        command = raw_cmdline if raw_cmdline.startswith('"') or raw_cmdline.startswith(program) \
            else command + " " + raw_cmdline
    elif args:
        command += " " + " ".join(quote_argument(str(a)) for a in args)

    launch_args = [str(PROGRAMS / "launch.exe"), command.encode(encoding).hex()]
    temp_path = None
    if temp == "DEFAULT":
        temp_path = (Path(case) if case else exe.parent) / "temp"
        temp_path.mkdir(parents=True, exist_ok=True)
        launch_args.append("+TEMP=" + winpath(temp_path).encode(encoding).hex())
    elif temp is None:
        launch_args.append("-TEMP")
    else:
        try:
            launch_args.append("+TEMP=" + str(temp).encode(encoding).hex())
        except UnicodeEncodeError:  # a name the code page cannot hold
            launch_args.append("*TEMP=" + str(temp).encode("utf-8").hex())
    for name, value in (env or {}).items():
        if value is None:
            launch_args.append("-" + name)
        else:
            launch_args.append(f"+{name}=" + str(value).encode(encoding).hex())
    if cwd is not None:
        try:
            launch_args.append("@" + winpath(cwd).encode(encoding).hex())
        except UnicodeEncodeError:  # a name the code page cannot hold
            launch_args.append("%" + winpath(cwd).encode("utf-8").hex())
    launch_args.append(f"T{int(timeout * 1000)}")

    what = f"launch.exe running {command!r}"
    result = WineProcess([WINE, *launch_args], wine_environment(display, unix_env), what).finish(
        timeout + 60, last_line=("EXIT ", "TIMEOUT", "LAUNCH-FAILED"))
    stdout = result.stdout.decode("latin-1")
    exit_code = None
    for line in stdout.splitlines():
        if line.startswith("EXIT "):
            exit_code = int(line.split()[1])
        elif line.startswith("TIMEOUT"):
            raise AssertionError(f"{command!r} was still running after {timeout:g} s; launch.exe ended it")
        elif line.startswith("LAUNCH-FAILED"):
            raise AssertionError(f"could not start {command!r}: {line}")
    if exit_code is None:
        raise AssertionError(f"launch.exe gave no exit code for {command!r}: {stdout!r} {result.stderr!r}")
    return StubRun(exit_code, temp_path, stdout, result.stderr.decode("latin-1"))


def wine_run(exe: Path, *args, cwd=None, timeout: float = 120, display: Optional[str] = None,
             unix_env: Optional[dict] = None) -> subprocess.CompletedProcess:
    """Runs a Windows console program straight under Wine (8-bit exit
    status); stdout and stderr are bytes."""
    command = [WINE, str(exe), *map(str, args)]
    what = " ".join(command[1:])
    return WineProcess(command, wine_environment(display, unix_env), what, cwd=cwd).finish(timeout)


def read_log(path: Path) -> list:
    """The lines of a stub log file; each must end in CR LF."""
    data = path.read_bytes()
    if not data:
        return []
    assert data.endswith(b"\r\n"), f"log does not end in CR LF: {data!r}"
    lines = data[:-2].split(b"\r\n")
    assert all(b"\n" not in line for line in lines), f"bare line feed in log: {data!r}"
    return [line.decode("cp1252") for line in lines]


def files_below(root: Path) -> set:
    """Every file and folder below root, as relative names with '/'."""
    return {str(p.relative_to(root)) + ("/" if p.is_dir() else "") for p in Path(root).rglob("*")}
