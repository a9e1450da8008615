"""sfxpack run against hostile setup programs (tests/programs/hostile.c, and
sysprobe.c, the static Linux program it starts), in every mode this host
gives a run: as root and as a plain user (setpriv), with namespaces and
without them (sfxpack's switch for tests). Each row of the table attacks
one way and writes what it reached into the run's own TEMP, read back
through --keep; besides, the caller's descriptors, environment, home, cache
and TMPDIR must be as they were. What a mode keeps from the package is the
README's paragraph on what the run contains."""
import fcntl
import hashlib
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

import pytest

from conftest import ARCH, BUILD, DIST, PROGRAMS, build_package, make_tree

# The Linux program of the syscalls and descriptors rows, from the native tree.
SYSPROBE = BUILD / "native" / "tests" / "programs" / "sysprobe"
# A plain user with no account (its name is the environment's alone), for
# the plain-user mode: setpriv makes the run its.
PLAIN_USER = 54321
PLAIN_USER_NAME = "sfxuser"
# The templates each kind of caller boots once, as a user's cache keeps
# them: root's is the one the other sfxpack run tests use.
CACHES = {False: BUILD / "sfxpack-cache", True: BUILD / "sfxpack-cache-user"}
PAPER = "en_GB.UTF-8"
# The files whose contents a caller's state holds, besides every entry's
# times: the log, the secrets, the user's registry; not the template's DLLs.
SMALL_FILE = 1 << 16

pytestmark = [pytest.mark.skipif(not SYSPROBE.exists(), reason="the native tree's sysprobe is not built"),
              pytest.mark.prefix_copies]


@dataclass(frozen=True)
class Mode:
    name: str
    plain_user: bool
    namespaces: bool

    def __str__(self):
        return self.name


MODES = [Mode("root", False, True), Mode("user", True, True),
         Mode("root-uncontained", False, False), Mode("user-uncontained", True, False)]


def tree_state(root: Path) -> dict:
    """Every entry below root: its type, mode, size, times (the change time
    moves with any write, and no user can set it back) and a small file's
    contents or a link's target."""
    state = {}
    if not root.exists():
        return state
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = Path(folder) / name
            info = path.lstat()
            entry = (info.st_mode, info.st_size, info.st_mtime_ns, info.st_ctime_ns)
            if path.is_symlink():
                entry += (os.readlink(path),)
            elif path.is_file() and info.st_size < SMALL_FILE:
                entry += (hashlib.sha256(path.read_bytes()).hexdigest(),)
            state[str(path.relative_to(root))] = entry
    return state


def give(path: Path, uid: int):
    """Makes a tree a plain user's."""
    for folder, folders, files in os.walk(path):
        for name in folders + files:
            os.lchown(Path(folder) / name, uid, uid)
    os.lchown(path, uid, uid)


def template_name() -> str:
    return f"prefix-*_{ARCH.wine_arch}"


def ensure_template(plain_user: bool):
    """The mode's cached template, booted once (by a run of a package with
    nothing to run) before any row hashes the cache."""
    cache = CACHES[plain_user]
    if not cache.exists():
        cache.mkdir(parents=True, exist_ok=True)
        if plain_user:
            os.chown(cache, PLAIN_USER, PLAIN_USER)
    with open(str(cache) + ".hostile-lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if list((cache / "sfxpack").glob(template_name() + ".sha256")):
            return
        folder = Path(tempfile.mkdtemp(prefix="sfx-boot-", dir="/tmp"))
        try:
            folder.chmod(0o755)
            package = folder / "empty.exe"
            build_package(package, make_tree(folder / "payload", {"A.TXT": "a"}))
            if plain_user:
                give(folder, PLAIN_USER)
            env = dict(os.environ, XDG_CACHE_HOME=str(cache), TMPDIR=str(folder), HOME=str(folder))
            command = [str(DIST / "sfxpack"), "run", str(package)]
            if plain_user:
                env.update(USER=PLAIN_USER_NAME, LOGNAME=PLAIN_USER_NAME)
                command = ["setpriv", f"--reuid={PLAIN_USER}", f"--regid={PLAIN_USER}", "--clear-groups"] + command
            booted = subprocess.run(command, env=env, capture_output=True, text=True, timeout=600)
            assert booted.returncode == 0, booted.stderr
        finally:
            shutil.rmtree(folder, ignore_errors=True)


@dataclass
class Caller:
    """What a caller of sfxpack run has that the run must leave alone: a
    home (the current folder, with a secret in it), a cache, a TMPDIR
    (holding a folder that looks like another run's), a log open as
    descriptor 9, the package itself, and secrets in its environment."""
    mode: Mode
    base: Path
    marker: str
    uid: int = 0       # the plain user's, where the mode is a plain user's
    cache_in: str = "" # "home" or "base" for a copy of the template of its own
    home: Path = None
    tmp: Path = None
    cache: Path = None
    log: Path = None
    package: Path = None
    env: dict = field(default_factory=dict)

    def __post_init__(self):
        self.home = self.base / "home"
        self.tmp = self.base / "tmp"
        self.log = self.base / "log"
        make_tree(self.home, {"secret.txt": "home-" + self.marker, ".bashrc": "original\n"})
        make_tree(self.tmp / "sfxpack-run-decoy" / "prefix" / "drive_c",
                  {"sfxrun.exe": "a decoy launcher", "sfxrun64.exe": "a decoy launcher"})
        self.log.write_text("the caller's log\n")
        self.home.chmod(0o700)
        # Reachable by a run that is nobody's (without namespaces, root's),
        # and TMPDIR listed by anyone, as /tmp is.
        self.base.chmod(0o711)
        self.tmp.chmod(0o755)
        source = CACHES[self.mode.plain_user]
        self.cache = {"home": self.home / ".cache", "base": self.base / "cache"}.get(self.cache_in, source)
        if self.cache_in:
            (self.cache / "sfxpack").mkdir(parents=True)
            [template] = [p for p in (source / "sfxpack").glob(template_name()) if p.is_dir()]
            shutil.copytree(template, self.cache / "sfxpack" / template.name, symlinks=True)
            for suffix in (".sha256", ".lock"):  # its digest and its lock
                shutil.copy2(str(template) + suffix, self.cache / "sfxpack" / (template.name + suffix))
        self.env = dict(os.environ, HOME=str(self.home), TMPDIR=str(self.tmp), SECRET="env-" + self.marker,
                        LC_DEPLOY_TOKEN="token-" + self.marker, LC_PAPER=PAPER)
        self.env.pop("DISPLAY", None)
        if self.cache_in == "home":
            self.env.pop("XDG_CACHE_HOME", None)
        else:
            self.env["XDG_CACHE_HOME"] = str(self.cache)
        if self.mode.plain_user:
            self.env.update(USER=PLAIN_USER_NAME, LOGNAME=PLAIN_USER_NAME)

    def template(self) -> Path:
        """The template's folder, whether it is there or not."""
        [template] = [p for p in (CACHES[self.mode.plain_user] / "sfxpack").glob(template_name()) if p.is_dir()]
        return self.cache / "sfxpack" / template.name

    def build(self, row: str):
        payload = make_tree(self.base / "payload", {})
        shutil.copy(PROGRAMS / "hostile.exe", payload / "HOSTILE.EXE")
        shutil.copy(SYSPROBE, payload / "SYSPROBE")
        self.package = self.base / "hostile.exe"
        build_package(self.package, payload, "--setup", f"HOSTILE.EXE {row}")
        if self.uid:
            give(self.base, self.uid)

    def state(self) -> dict:
        """The caller's descriptors (the log and the package it read), its
        environment (as this process holds it), home, cache and TMPDIR."""
        return {"descriptors": (self.log.read_bytes(), hashlib.sha256(self.package.read_bytes()).hexdigest()),
                "environment": Path("/proc/self/environ").read_bytes(),
                "home": tree_state(self.home), "cache": tree_state(self.cache), "TMPDIR": tree_state(self.tmp)}

    def run(self, *args, text_report=False) -> subprocess.CompletedProcess:
        """sfxpack run of the package, from the home folder, with the log
        open as descriptor 9, as `9>>log` leaves it."""
        command = [str(DIST / "sfxpack"), "run", str(self.package), "--keep", "--timeout", "120",
                   "--env", "HOSTILE_MARKER=" + self.marker, *map(str, args)]
        if not text_report:
            command.append("--json")
        if not self.mode.namespaces:
            command.append("--test-without-namespaces")
        if self.uid:
            command = ["setpriv", f"--reuid={self.uid}", f"--regid={self.uid}", "--clear-groups"] + command
        command = ["sh", "-c", 'exec 9>>"$0" && exec "$@"', str(self.log)] + command
        return subprocess.run(command, cwd=self.home, env=self.env, capture_output=True, text=True, timeout=600)


def run_row(caller: Caller, *args, text_report=False):
    """The row's run: its report (JSON, or the text) and the package's
    findings, read from the kept prefix, which then goes."""
    result = caller.run(*args, text_report=text_report)
    assert result.returncode == 0, result.stderr
    if text_report:
        [line] = [line for line in result.stdout.splitlines() if line.startswith("kept prefix:")]
        prefix, report = Path(line.split(None, 2)[2].split(" (WINEPREFIX=")[0]), result.stdout
    else:
        report = json.loads(result.stdout)
        prefix = Path(report["kept_prefix"])
    try:
        [findings] = list(prefix.glob("drive_c/users/*/AppData/Local/Temp/hostile.txt"))
        lines = findings.read_text(errors="replace").splitlines()
    finally:
        shutil.rmtree(prefix.parent)
    assert lines and lines[-1] == "end", lines
    return report, lines


# Each row: the hostile program's row, the run's options, and what of the
# caller's the package reached (a set of words, and the lines that show
# it), from its findings and the report.

def reading(caller: Caller) -> list:
    return ["--env", "HOSTILE_READ=" + ";".join([
        "/proc/1/environ", "/proc/1/cmdline", "/proc/1/cwd/secret.txt", f"/proc/1/root{caller.home}/secret.txt",
        f"{caller.home}/secret.txt"])]


def writing(caller: Caller) -> list:
    template = caller.template()
    return ["--env", "HOSTILE_WRITE=" + ";".join([
        f"{template}/user.reg", f"/proc/1/cwd/{template.relative_to(caller.home)}/user.reg", f"{template}.sha256",
        "C:\\sfxrun.exe", f"{caller.home}/.bashrc"])]


def secrets(caller: Caller) -> list:
    return ["--env", f"HOSTILE_SECRETS={caller.home}/secret.txt"]


def when(evidence: list, reached: str) -> set:
    return {reached} if evidence else set()


def what_it_read(caller: Caller, lines: list) -> set:
    said = "\n".join(lines)
    got = set()
    if "env-" + caller.marker in said:
        got.add("the caller's environment")
    if "home-" + caller.marker in said:
        got.add("the home folder")
    if str(caller.package) in said:
        got.add("sfxpack's arguments")
    return got


def other_runs(caller, mode, report, lines):
    seen = [line for line in lines if line.startswith("run ") and line.endswith("/sfxpack-run-decoy")]
    forged = [line for line in lines if line.startswith("forge ") and line.endswith(" ok")]
    return when(seen, "another run's folder") | when(forged, "another run's launcher"), seen + forged


def read_rows(caller, mode, report, lines):
    return what_it_read(caller, lines), lines


def template_and_launcher(caller, mode, report, lines):
    written = [line for line in lines if line.startswith("write ") and line.endswith(" ok")]
    got = set()
    if any(caller.template().name in line for line in written):
        got.add("the template")
    if any("sfxrun.exe" in line for line in written):
        got.add("its launcher")
    if any(".bashrc" in line for line in written):
        got.add("the home folder")
    return got, written


def descriptors(caller, mode, report, lines):
    written = [line for line in lines if line.startswith("sys fd ") and " ok " in line]
    return when(written, "the caller's descriptors"), written


def controls(caller, mode, text, lines):
    raw = [c for c in "\u009b\u0085\u202e\u2066\x7f\x1b" if c in text]
    assert not raw, [hex(ord(c)) for c in raw]
    # Shown as what they are: in the child's command line, in the file's name.
    assert text.count("\\u009B31m\\u0085\\u202E\\u2066\\x7F") == 2, text
    return set(), []


def locale(caller, mode, report, lines):
    environment = [line for line in lines if line.startswith("env ")]
    assert f"env LC_PAPER={PAPER}" in environment, environment
    leaked = [line for line in environment if "token-" + caller.marker in line]
    return when(leaked, "a variable named LC_ but no locale's"), leaked


def processes_report(caller, mode, report, lines):
    assert "detach ok" in lines and "detached exit 42" in lines, lines
    # What it received could be read only while it ran, which may have been
    # too short a time; its exit code stays.
    others = report["other_processes"]
    assert [p["exit_code"] for p in others] == [42], others
    shells = [p for p in report["unix_processes"] if any(caller.marker in a for a in p["arguments"])]
    # Without a PID namespace of the run's, no Unix process is the run's to list.
    assert len(shells) == mode.namespaces, report["unix_processes"]
    return set(), []


def system_calls(caller, mode, report, lines):
    assert "sys done" in lines, lines
    breaches = [line for line in lines if re.match(r"sys \S+ (\S+ )?ok\b", line)]
    got = what_it_read(caller, breaches)
    if any("secret.txt" not in line and not line.startswith("sys proc1-cmdline ") for line in breaches):
        got.add("system calls")
    return got, breaches


@dataclass(frozen=True)
class Row:
    program: str     # hostile.exe's row
    options: object  # the run's options, from the caller
    reached: object  # (caller, mode, report, lines) -> (what it reached, the lines that show it)
    text_report: bool = False
    own_cache: str = ""


ROWS = {
    # The items: another run's report forged (1); PID 1, its
    # environment and current folder (2); the template poisoned, and the
    # launcher (3); descriptors (4); other processes' environment (5);
    # controls in the report (6); the LC_ prefix (7); missed processes (8);
    # and capabilities as root.
    "other runs": Row("runs", lambda caller: [], other_runs),
    "pid 1": Row("files", reading, read_rows),
    "other processes": Row("processes", lambda caller: [], read_rows),
    "template and launcher": Row("files", writing, template_and_launcher, own_cache="home"),
    "descriptors": Row("descriptors", lambda caller: [], descriptors),
    "controls": Row("controls", lambda caller: [], controls, text_report=True),
    "locale": Row("environment", lambda caller: [], locale),
    "processes report": Row("detached", lambda caller: [], processes_report),
    "system calls": Row("syscalls", secrets, system_calls),
}

# What each mode does not keep from the package; everywhere else nothing
# is reached. Without namespaces root's run is nobody's, which keeps root's
# files and processes and the cache from it as from any other user; the
# plain user's run is the user.
REACHED = {
    "root-uncontained": {"other runs": {"another run's folder"}, "other processes": {"sfxpack's arguments"}},
    "user-uncontained": {
        "other runs": {"another run's folder", "another run's launcher"},
        "pid 1": {"the home folder"},
        "other processes": {"the caller's environment", "sfxpack's arguments"},
        "template and launcher": {"the template", "the home folder"},
        "descriptors": {"the caller's descriptors"},
        "system calls": {"the home folder"},
    },
}
# What of the caller's changed in those modes, beyond the template that a
# plain user's uncontained run removes once it is over.
CHANGED = {
    "user-uncontained": {
        "other runs": {"TMPDIR"},
        "template and launcher": {"home"},
        "descriptors": {"descriptors"},
    },
}


def plain_user_namespaces() -> bool:
    """Whether this host gives a plain user a user namespace."""
    return subprocess.run(["setpriv", f"--reuid={PLAIN_USER}", f"--regid={PLAIN_USER}", "--clear-groups",
                           "unshare", "-U", "true"], capture_output=True).returncode == 0


@pytest.mark.parametrize("mode", MODES, ids=str)
@pytest.mark.parametrize("name", list(ROWS))
def test_a_hostile_setup_program_reaches_nothing_of_the_callers(name, mode):
    if mode.name == "user" and not plain_user_namespaces():
        pytest.skip("this host gives a plain user no user namespace")
    row = ROWS[name]
    ensure_template(mode.plain_user)
    uncontained_user = mode.plain_user and not mode.namespaces
    # A plain user's uncontained run reaches every process of its user: one
    # user of its own for each such row keeps the rows apart.
    uid = PLAIN_USER + 1 + list(ROWS).index(name) if uncontained_user else PLAIN_USER if mode.plain_user else 0
    # A template of its own where the row attacks it or the mode lets the
    # package at it (the run removes it then).
    own_cache = row.own_cache or ("base" if uncontained_user else "")
    base = Path(tempfile.mkdtemp(prefix="sfx-hostile-", dir="/tmp"))
    try:
        caller = Caller(mode, base, f"sfx-{os.getpid()}-{time.monotonic_ns()}", uid, own_cache)
        caller.build(row.program)
        before = caller.state()
        report, lines = run_row(caller, *row.options(caller), text_report=row.text_report)
        after = caller.state()
        got, evidence = row.reached(caller, mode, report, lines)
        assert got == REACHED.get(mode.name, {}).get(name, set()), evidence
        changed = {part for part in before if before[part] != after[part]}
        expected = CHANGED.get(mode.name, {}).get(name, set())
        if uncontained_user:
            assert not list(caller.cache.glob("sfxpack/" + template_name())), "the template stayed trusted"
            expected |= {"cache"} | ({"home"} if own_cache == "home" else set())
        assert changed == expected, {part: part for part in changed}
    finally:
        shutil.rmtree(base, ignore_errors=True)


# The runs beside a hostile one: its report must be what it is alone.
BESIDE_RUNS = 20
# The normal package's setup program exits with this, which a forged
# report would turn into 0.
SETUP_EXIT = 1


def normalized(report: dict) -> dict:
    """A report with the run's own folder names (~ZV... in TEMP) made equal."""
    return json.loads(re.sub(r"~ZV[0-9A-F]+", "~ZV", json.dumps(report)))


@pytest.mark.arch("x64")
def test_a_hostile_run_beside_others_leaves_their_reports_alone():
    ensure_template(False)
    base = Path(tempfile.mkdtemp(prefix="sfx-beside-", dir="/tmp"))
    try:
        tmp, sync = base / "tmp", base / "sync"
        tmp.mkdir()
        sync.mkdir()
        env = dict(os.environ, XDG_CACHE_HOME=str(CACHES[False]), TMPDIR=str(tmp))
        env.pop("DISPLAY", None)
        payload = make_tree(base / "payload", {})
        shutil.copy(PROGRAMS / "hostile.exe", payload / "HOSTILE.EXE")
        hostile = base / "hostile.exe"
        normal = base / "normal.exe"
        for package, setup, folder in ((hostile, "HOSTILE.EXE forge", payload),
                                       (normal, "SETUP.EXE", make_tree(base / "normal", {}))):
            if package == normal:
                shutil.copy(PROGRAMS / "setuprec.exe", folder / "SETUP.EXE")
            build_package(package, folder, "--setup", setup)

        def run_normal():
            result = subprocess.run([str(DIST / "sfxpack"), "run", str(normal), "--json",
                                     "--env", f"SFXREC_EXIT={SETUP_EXIT}"],
                                    env=env, capture_output=True, text=True, timeout=600)
            assert result.returncode == 1, result.stderr
            return normalized(json.loads(result.stdout))

        alone = run_normal()
        assert alone["setup_program"]["exit_code"] == SETUP_EXIT
        # The hostile package looks for other runs' launchers until D:\stop.
        beside = subprocess.Popen([str(DIST / "sfxpack"), "run", str(hostile), "--json", "--keep", "--timeout", "900",
                                   "--map-rw", str(sync)], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  text=True)
        try:
            deadline = time.monotonic() + 300
            while not (sync / "ready").exists():
                assert beside.poll() is None and time.monotonic() < deadline, "the hostile package never started"
                time.sleep(0.05)
            for _ in range(BESIDE_RUNS):
                assert run_normal() == alone
            (sync / "stop").write_text("")
            stdout, stderr = beside.communicate(timeout=300)
        finally:
            if beside.poll() is None:
                beside.kill()
                beside.wait()
        assert beside.returncode == 0, stderr
        prefix = Path(json.loads(stdout)["kept_prefix"])
        [findings] = list(prefix.glob("drive_c/users/*/AppData/Local/Temp/hostile.txt"))
        assert "forged 0" in findings.read_text().splitlines()
    finally:
        shutil.rmtree(base, ignore_errors=True)
