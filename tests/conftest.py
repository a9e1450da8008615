"""Fixtures for the integration tests: real packages, run under Wine.

Every test gets its own folder (and, through launch.exe, its own TEMP), so
the tests run in parallel in one Wine prefix. ./sfx test makes that prefix
fresh for each run; without SFX_WINEPREFIX a prefix below the build folder is
made on first use.
"""
import fcntl
import os
import shutil
import subprocess
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

import pytest

ROOT = Path(__file__).resolve().parent.parent
BUILD = Path(os.environ.get("SFX_BUILD_DIR", ROOT / "build"))
DIST = Path(os.environ.get("SFX_DIST_DIR", ROOT / "dist"))
PROGRAMS = BUILD / "cross" / "tests" / "programs"
WINEPREFIX = Path(os.environ.get("SFX_WINEPREFIX", BUILD / "wineprefix"))


def winpath(path) -> str:
    """The Windows form of a Unix path, through Wine's Z: drive."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def work_dir(temp: Path) -> str:
    """WorkDir as the stub makes it from a TEMP folder: upper case, with a backslash."""
    return winpath(temp).upper() + "\\"


def wine_environment(display: Optional[str] = None, extra: Optional[dict] = None) -> dict:
    env = dict(os.environ)
    env.update(WINEPREFIX=str(WINEPREFIX), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    env.pop("DISPLAY", None)
    if display:
        env["DISPLAY"] = display
    if extra:
        env.update(extra)
    return env


def ensure_wine_prefix():
    """Boots the prefix once; concurrent workers wait on a lock file."""
    WINEPREFIX.parent.mkdir(parents=True, exist_ok=True)
    with open(str(WINEPREFIX) + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not (WINEPREFIX / "system.reg").exists():
            env = wine_environment()
            subprocess.run(["wineboot", "-i"], env=env, check=True, capture_output=True)
            subprocess.run(["wineserver", "-w"], env=env, check=True, capture_output=True)


def copy_wine_prefix(prefix: Path) -> dict:
    """Makes prefix a fresh copy of the booted prefix, for tests that need
    a Wine server of their own: hard links for the installed files, real
    copies of the registry files, which wineserver rewrites. An earlier copy
    is ended and removed first. Returns the environment that selects it."""
    env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all")
    env.pop("DISPLAY", None)
    if prefix.exists():
        subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
        subprocess.run(["wineserver", "-w"], env=env, capture_output=True)
        shutil.rmtree(prefix)
    subprocess.run(["cp", "-al", str(WINEPREFIX), str(prefix)], check=True)
    for reg in prefix.glob("*.reg"):
        reg.unlink()
        shutil.copy2(WINEPREFIX / reg.name, reg)
    return env


@pytest.fixture(scope="session")
def dist() -> Path:
    return DIST


@pytest.fixture(scope="session")
def programs() -> Path:
    return PROGRAMS


@pytest.fixture(scope="session", autouse=True)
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
    sfxpack("build", "-o", out, "--stub", DIST / "sfxstub.exe", *extra_args, *inputs, check=True)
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
    exit_code: Optional[int]
    timed_out: bool
    temp: Optional[Path]
    stdout: str
    stderr: str


def run_stub(exe: Path, *args, temp="DEFAULT", cwd: Optional[Path] = None, timeout: float = 120,
             display: Optional[str] = None, raw_cmdline: Optional[str] = None, env: Optional[dict] = None,
             unix_env: Optional[dict] = None, encoding: str = "cp1252", case: Optional[Path] = None) -> StubRun:
    """Runs a package (or any Windows program) through launch.exe.

    temp: "DEFAULT" makes a fresh TEMP folder beside the exe (or in case);
    a str sets TEMP to exactly that Windows text; None unsets TEMP.
    raw_cmdline replaces the quoted argument list after the program path.
    encoding: the code page the command line and variables are encoded in.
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
        launch_args.append("+TEMP=" + str(temp).encode(encoding).hex())
    for name, value in (env or {}).items():
        if value is None:
            launch_args.append("-" + name)
        else:
            launch_args.append(f"+{name}=" + str(value).encode(encoding).hex())
    if cwd is not None:
        launch_args.append("@" + winpath(cwd).encode(encoding).hex())
    launch_args.append(f"T{int(timeout * 1000)}")

    result = subprocess.run(["wine", *launch_args], env=wine_environment(display, unix_env),
                            capture_output=True, timeout=timeout + 60)
    stdout = result.stdout.decode("latin-1")
    exit_code, timed_out = None, False
    for line in stdout.splitlines():
        if line.startswith("EXIT "):
            exit_code = int(line.split()[1])
        elif line.startswith("TIMEOUT"):
            timed_out = True
        elif line.startswith("LAUNCH-FAILED"):
            raise AssertionError(f"could not start {command!r}: {line}")
    if exit_code is None and not timed_out:
        raise AssertionError(f"launch.exe gave no exit code for {command!r}: {stdout!r} {result.stderr!r}")
    return StubRun(exit_code, timed_out, temp_path, stdout, result.stderr.decode("latin-1"))


def wine_run(exe: Path, *args, cwd=None, timeout: float = 120, display: Optional[str] = None,
             unix_env: Optional[dict] = None) -> subprocess.CompletedProcess:
    """Runs a Windows console program straight under Wine (8-bit exit status)."""
    return subprocess.run(["wine", str(exe), *map(str, args)], cwd=cwd, env=wine_environment(display, unix_env),
                          capture_output=True, timeout=timeout)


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
