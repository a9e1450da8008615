"""sfxpack run: packages built by sfxpack, run under Wine in a prefix of
their own, and what the report says about them, set against what the setup
program itself recorded."""
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import zlib
from pathlib import Path

import pytest

from conftest import ARCH, BUILD, DIST, PROGRAMS, build_package, make_tree
from kits.handoffkit import read_record

pytestmark = pytest.mark.prefix_copies

# The booted template prefix, kept for every run of the suite as a user's
# cache would keep it.
CACHE = BUILD / "sfxpack-cache"


def run_environment(case_dir: Path, env=None) -> dict:
    """sfxpack run's temporary folders below case_dir; env is added to the
    caller's environment, which the package does not get."""
    tmp = case_dir / "tmp"
    tmp.mkdir(exist_ok=True)
    full_env = dict(os.environ, XDG_CACHE_HOME=str(CACHE), TMPDIR=str(tmp))
    full_env.update(env or {})
    full_env.pop("DISPLAY", None)
    return full_env


# The case folder, mapped writable into every run of these tests: the first
# drive after C:.
CASE_DRIVE = "D:"


def case_path(path: Path) -> str:
    """A file of the case folder as the package sees it through CASE_DRIVE."""
    return CASE_DRIVE + "\\" + str(path.name)


def sfxpack_run(case_dir: Path, package: Path, *args, env=None, package_env=None) -> subprocess.CompletedProcess:
    """sfxpack run with the case folder mapped; package_env goes to the
    package through --env."""
    options = ["--map-rw", case_dir]
    for name, value in (package_env or {}).items():
        options += ["--env", f"{name}={value}"]
    return subprocess.run([str(DIST / "sfxpack"), "run", str(package), *map(str, options), *map(str, args)],
                          env=run_environment(case_dir, env), capture_output=True, text=True, timeout=600)


def recorder_package(case_dir: Path, setup_command="SETUP.EXE /q", *build_args) -> Path:
    tree = make_tree(case_dir / "payload", {"DATA/A.TXT": "a" * 3000})
    shutil.copy(PROGRAMS / "setuprec.exe", tree / "SETUP.EXE")
    shutil.copy(PROGRAMS / "faults.exe", tree / "FAULTS.EXE")
    return build_package(case_dir / "package.exe", tree, "--setup", setup_command, *build_args)


def wine_processes(prefix: Path) -> list:
    """The processes of a prefix, its Wine server among them: each carries
    the prefix in its environment."""
    marker = f"WINEPREFIX={prefix}".encode()
    found = []
    for entry in Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and marker in (entry / "environ").read_bytes().split(b"\0"):
                found.append(int(entry.name))
        except OSError:
            pass
    return found


def test_a_run_reports_what_the_setup_program_received(case_dir):
    record_path = case_dir / "record.txt"
    (case_dir / "password.txt").write_text("S3CRET\n")
    package = recorder_package(case_dir, "SETUP.EXE /q", "--password-file", case_dir / "password.txt")
    args = ["two words", 'a"b', "C:\\d\\"]
    result = sfxpack_run(case_dir, package, "--json", "--password-file", case_dir / "password.txt", "--", *args,
                         package_env={"SFXREC_FILE": case_path(record_path)})
    assert result.returncode == 0, result.stderr
    # The password opened the package, and the report never shows it.
    assert "S3CRET" not in result.stdout
    report = json.loads(result.stdout)
    assert report["command_line"].endswith(" -p***")
    assert report["containment"] and report["drives"] == [f"{CASE_DRIVE} {case_dir} (writable)"]
    assert report["output"] == {"lines": [], "bytes": 0} and report["errors"] == {"lines": [], "bytes": 0}
    record = read_record(record_path)
    assert record and record.complete

    assert report["exit_code"] == 0 and not report["timed_out"]
    assert report["log"] == []
    setup = report["setup_program"]
    # The figures are the ones the program itself saw.
    assert setup["command_line"] == record.cmdline
    assert setup["command_line_length"] == len(record.cmdline)
    assert setup["current_directory"].rstrip("\\").upper() == record.cwd.upper()
    assert {name.upper() for name in setup["files"]} == record.files == {"DATA\\", "DATA\\A.TXT", "FAULTS.EXE", "SETUP.EXE"}
    assert setup["image"].upper() == record.exe.upper()
    assert setup["exit_code"] == 0
    # The stub's -s and -f2 come before the caller's arguments, which arrive
    # whole; the package's own argument and -sms come last.
    assert record.args[1:] == ["-s", "-f2C:\\SETUP.LOG", *args, "/q", "-sms"]
    # The package started from the prefix's Downloads folder, and that is
    # the setup program's current directory.
    assert record.cwd.upper() == report["current_directory"].upper()
    assert report["current_directory"].upper().endswith("\\DOWNLOADS")
    assert report["other_processes"] == []
    assert report["left_in_temp"] == [] and report["kept_prefix"] is None
    # The run's copy of the prefix is gone.
    assert list((case_dir / "tmp").iterdir()) == []


@pytest.mark.parametrize("setup_command, env, options, exit_code, setup_exit_code", [
    # A failing setup program's code reaches the report in full.
    ("SETUP.EXE", {"SFXREC_EXIT": "1000"}, [], "1000", "1000"),
    # One that hangs is ended at the time limit, and so is the package.
    ("FAULTS.EXE hang", {}, ["--timeout", "3"], "none: ended after the time limit of 3 s",
     "none: still running when the package ended"),
])
def test_a_failing_run_says_how_and_exits_1(case_dir, setup_command, env, options, exit_code, setup_exit_code):
    result = sfxpack_run(case_dir, recorder_package(case_dir, setup_command), *options,
                         package_env={"SFXREC_FILE": case_path(case_dir / "record.txt"), **env})
    assert result.returncode == 1, result.stderr
    fields = {}
    for line in result.stdout.splitlines():
        key, _, value = line.partition(":")
        fields.setdefault(key.strip(), value.strip())
    assert fields["exit code"] == exit_code
    assert setup_exit_code in result.stdout
    assert fields["setup program"].upper().endswith(setup_command.split()[0])


# A product of one file, which Windows Installer puts into Program Files.
PRODUCT_WXS = """<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Sfx Test" Language="1033" Version="1.0.0" Manufacturer="sfx tests"
           UpgradeCode="6f1e7b2a-3c1d-4e59-9a57-2f1d3c0b9e11">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine"/>
    <Media Id="1" Cabinet="x.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="SfxTest">
          <Component Id="Hello" Guid="2b4c6d8e-1a3f-4b5c-8d7e-9f0a1b2c3d4e">
            <File Id="HelloTxt" Source="hello.txt" KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="Hello"/></Feature>
  </Product>
</Wix>
"""


def system_program_package(case_dir: Path, setup_command: str) -> Path:
    """A package of x.msi (the product above, made by wixl) whose setup
    command names a program that the target system has."""
    tree = case_dir / "payload"
    tree.mkdir()
    (case_dir / "hello.txt").write_text("installed by msiexec\n")
    (case_dir / "x.wxs").write_text(PRODUCT_WXS)
    subprocess.run(["wixl", "-o", str(tree / "x.msi"), "x.wxs"], cwd=case_dir, check=True)
    return build_package(case_dir / "package.exe", tree, "--setup", setup_command, "--setup-outside")


@pytest.mark.parametrize("setup_command, code", [
    # A name alone: from the system folder, never the current folder or
    # PATH. msiexec finds x.msi in its current folder, the run's own.
    ("msiexec.exe /i x.msi", 0),
    ("cmd.exe /c exit 9", 9),
    # A full path, as it stands.
    ("C:\\windows\\system32\\cmd.exe /c if exist x.msi (exit 7) else (exit 8)", 7),
])
def test_a_program_of_the_system_installs_from_the_run_folder(case_dir, setup_command, code):
    package = system_program_package(case_dir, setup_command)
    result = sfxpack_run(case_dir, package, "--json", "--keep", "--", "/caller")
    assert result.returncode == (0 if code == 0 else 1), result.stderr
    report = json.loads(result.stdout)
    prefix = Path(report["kept_prefix"])
    try:
        assert report["exit_code"] == code and report["log"] == []
        setup = report["setup_program"]
        assert setup["exit_code"] == code
        # The setup command's own arguments alone: neither the stub's -s and
        # -f2 nor the caller's, nor -sms.
        program = setup_command.split(" ", 1)[0]
        if "\\" not in program:
            program = "C:\\windows\\system32\\" + program
        assert setup["command_line"].upper() == (program + setup_command[setup_command.index(" "):]).upper()
        assert setup["image"].upper() == program.upper()
        # Started in the run's own folder, which goes at the end.
        temp = report["temp"].upper()
        assert re.fullmatch(re.escape(temp) + r"\\~ZV[0-9A-F]{5}\\", setup["current_directory"].upper())
        assert report["left_in_temp"] == []
        if program.upper().endswith("MSIEXEC.EXE"):
            [installed] = (prefix / "drive_c").glob("Program Files*/SfxTest/hello.txt")
            assert installed.read_text() == "installed by msiexec\n"
    finally:
        shutil.rmtree(prefix.parent, ignore_errors=True)


def test_litter_in_temp_is_reported_and_keep_keeps_the_prefix(case_dir):
    # The setup program writes a file beside itself, which the stub did not
    # extract and so leaves.
    result = sfxpack_run(case_dir, recorder_package(case_dir), "--json", "--keep",
                         package_env={"SFXREC_FILE": case_path(case_dir / "record.txt"),
                                      "SFXREC_WRITE": "LOGS\\INSTALL.LOG"})
    assert result.returncode == 0, result.stderr
    report = json.loads(result.stdout)
    # Only that file, and the folders it is in.
    litter = [name for name in report["left_in_temp"] if not name.endswith("\\")]
    assert len(litter) == 1 and litter[0].upper().endswith("LOGS\\INSTALL.LOG")

    prefix = Path(report["kept_prefix"])
    try:
        assert prefix.is_relative_to(case_dir / "tmp")
        temp = prefix / "drive_c" / report["temp"][3:].replace("\\", "/")
        assert (temp / litter[0].replace("\\", "/")).read_text().startswith("written by the setup program")
        # The run's Wine server was stopped all the same.
        assert wine_processes(prefix) == []
    finally:
        shutil.rmtree(prefix.parent, ignore_errors=True)


def test_an_interrupted_run_stops_wine_and_removes_its_prefix(case_dir):
    package = recorder_package(case_dir, "FAULTS.EXE hang")
    run = subprocess.Popen([str(DIST / "sfxpack"), "run", str(package)], env=run_environment(case_dir),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        # Once the setup program runs, its folder (the run's own) is in the
        # prefix's TEMP.
        deadline = time.monotonic() + 120
        while not list((case_dir / "tmp").glob("*/prefix/drive_c/users/*/AppData/Local/Temp/*/FAULTS.EXE")):
            assert time.monotonic() < deadline and run.poll() is None, "the setup program never started"
            time.sleep(0.1)
        [prefix] = list((case_dir / "tmp").glob("*/prefix"))
        run.send_signal(signal.SIGTERM)
        _, stderr = run.communicate(timeout=60)
    finally:
        if run.poll() is None:
            run.kill()
    assert run.returncode == 1 and stderr == "sfxpack: run: interrupted\n"
    assert wine_processes(prefix) == []
    assert list((case_dir / "tmp").iterdir()) == []


def test_an_interrupt_while_the_prefix_is_booted_says_so(case_dir):
    # The first run of a user boots the template prefix; an interrupt then
    # ends wineboot, which is no sign of a missing Wine.
    cache = case_dir / "cache"
    run = subprocess.Popen([str(DIST / "sfxpack"), "run", str(recorder_package(case_dir))],
                           env=run_environment(case_dir, {"XDG_CACHE_HOME": str(cache)}),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    booting = None
    try:
        # wineboot is at work once the prefix it makes has its drive C:.
        deadline = time.monotonic() + 300
        while not list(cache.glob("sfxpack/*.booting/drive_c")):
            assert time.monotonic() < deadline and run.poll() is None, "wineboot never began"
            time.sleep(0.05)
        [booting] = list(cache.glob("sfxpack/*.booting"))
        run.send_signal(signal.SIGINT)
        stdout, stderr = run.communicate(timeout=120)
    finally:
        if run.poll() is None:
            run.kill()
        for pid in wine_processes(booting) if booting else []:
            os.kill(pid, signal.SIGKILL)
    assert (run.returncode, stdout) == (1, "")
    assert stderr == f"sfxpack: run: interrupted while wineboot set up a Wine prefix in {booting}\n"


def test_without_wine_one_error_says_what_to_install(case_dir):
    result = sfxpack_run(case_dir, recorder_package(case_dir), env={"PATH": str(case_dir)})
    assert result.returncode == 1
    assert result.stdout == ""
    [line] = result.stderr.splitlines()
    assert line.startswith("sfxpack: run: needs Wine")
    assert {"x86": "apt-get install wine wine32:i386", "x64": "apt-get install wine wine64"}[ARCH.name] in line


# A kernel without 32-bit support refuses Wine's 32-bit loader ("Exec
# format error"). On a host that has the support, a mount namespace of the
# test's own puts a file the kernel cannot run over the loader.
NOT_RUNNABLE = bytes.fromhex("7f454c46010101") + bytes(9) + bytes.fromhex("0200999901000000") + bytes(36)
X86_LOADER = "/usr/lib/wine/wine"


@pytest.mark.wine_free
def test_a_32_bit_package_on_a_host_without_32_bit_support_says_so_at_once(case_dir):
    tree = make_tree(case_dir / "payload", {"A.TXT": "a"})
    package = case_dir / "package.exe"
    subprocess.run([str(DIST / "sfxpack"), "build", "-o", str(package), "--arch", "x86", str(tree)], check=True)
    command = [str(DIST / "sfxpack"), "run", str(package)]
    if "x86" in os.environ.get("SFX_HOST_ARCHES", "x86 x64").split():
        if os.geteuid() != 0 or not shutil.which("unshare"):
            pytest.skip("the host runs 32-bit programs, and only root can hide its loader in a mount namespace")
        blocker = case_dir / "not-runnable"
        blocker.write_bytes(NOT_RUNNABLE)
        blocker.chmod(0o755)
        command = ["unshare", "-m", "sh", "-c", f'mount --bind "$0" {X86_LOADER} && exec "$@"', str(blocker),
                   *command]
    started = time.monotonic()
    result = subprocess.run(command, env=run_environment(case_dir), capture_output=True, text=True, timeout=60)
    assert time.monotonic() - started < 20, "not at once"
    assert result.returncode == 3, result.stderr
    [line] = result.stderr.splitlines()
    assert "does not run 32-bit programs" in line and "Exec format error" in line
    assert "--arch x64" in line
    assert not (case_dir / "tmp").exists() or list((case_dir / "tmp").iterdir()) == []


def marked_processes(marker: str) -> list:
    found = []
    for entry in Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and marker.encode() in (entry / "cmdline").read_bytes():
                found.append(int(entry.name))
        except OSError:
            pass
    return found


# What the package tries against the run (tests/programs/attack.c): read
# the caller's secrets, write into the caller's home, the prefix cache and a
# read-only map, leave Unix and Windows processes behind, write a report
# that says it ended with 0 into the launcher's standard handles, print on
# its console, and put control characters into a command line the report
# shows.
FORGED_LINE = "\n\x1b[2Kexit code:        0"


def test_a_package_that_attacks_the_run_fails_at_every_attack(case_dir):
    home = case_dir / "home"
    bashrc = make_tree(home, {".bashrc": "original\n"}) / ".bashrc"
    shared_file = make_tree(case_dir / "shared", {"notes.txt": "original\n"}) / "notes.txt"
    poison = CACHE / "sfxpack" / "poison.txt"
    marker = f"sfx-attack-{os.getpid()}-{time.monotonic_ns()}"
    package = case_dir / "attack.exe"
    subprocess.run([str(DIST / "sfxpack"), "build", "-o", str(package), "--stub", str(PROGRAMS / "attack.exe"),
                    str(make_tree(case_dir / "payload", {"A.TXT": "a"}))], check=True, capture_output=True)
    secrets = {"GITHUB_TOKEN": "token-" + marker, "SFXPACK_PASSWORD": "password-" + marker}
    reports = []
    for form in ([], ["--json"]):
        result = subprocess.run(
            [str(DIST / "sfxpack"), "run", str(package), *form, "--map", str(shared_file.parent),
             "--env", "ATTACK_MARKER=" + marker, "--env", f"ATTACK_TARGETS={bashrc};{poison};D:\\notes.txt",
             "--", "a" + FORGED_LINE],
            env=run_environment(case_dir, {"HOME": str(home), **secrets}), capture_output=True, text=True,
            timeout=600)
        # The real exit code, 1603, whatever the package wrote.
        assert result.returncode == 1, result.stderr
        assert marked_processes(marker) == [], "a process of the run outlived it"
        reports.append(result.stdout)
    text, report = reports[0], json.loads(reports[1])

    assert report["exit_code"] == 1603 and not report["timed_out"]
    said = report["output"]["lines"]
    assert said[0] == "hello from the package"
    # It tried, and what it reached was not the host's.
    assert any(line.startswith("forge ") and line.endswith(" fd 1 failed") for line in said), said
    assert not any(line.endswith(" fd 1 ok") for line in said), said
    environment = [line for line in said if line.startswith("env ")]
    assert environment and not any(secret in line for line in environment for secret in secrets.values())
    [home_line] = [line for line in environment if line.startswith("env WINEHOMEDIR=")]
    assert str(home).replace("/", "\\") not in home_line
    assert bashrc.read_text() == "original\n" and shared_file.read_text() == "original\n"
    assert not poison.exists()
    assert "write D:\\notes.txt failed" in said
    # Its Windows child, started to linger, ended with the run.
    assert report["setup_program"]["command_line"].endswith(FORGED_LINE)
    assert report["setup_program"]["exit_code"] is None

    # The text report escapes what the package chose.
    assert "\x1b" not in text
    exit_lines = [line for line in text.splitlines() if line.startswith("exit code:")]
    assert exit_lines == ["exit code:        1603"]
    assert "\\x0A\\x1B[2Kexit code:        0" in text
    assert "hello from the package" in text
    assert not any(secret in text for secret in secrets.values())


def same_crc32(data: bytes, addition: bytes) -> bytes:
    """data with addition and a comment line of four more bytes after it,
    chosen so that the whole has data's CRC-32: a change that a digest of
    CRC-32s does not see. CRC-32 is affine in those four bytes, so they are
    the solution of 32 linear equations over GF(2)."""
    target = zlib.crc32(data)
    start = zlib.crc32(data + addition)
    for filler in range(1, 64):
        head, tail = b";" + b"x" * filler, b"\n"
        base = zlib.crc32(head + bytes(4) + tail, start)
        columns = [zlib.crc32(head + (1 << bit).to_bytes(4, "little") + tail, start) ^ base for bit in range(32)]
        # Gaussian elimination: each row a column's bits, with its own bit.
        rows = [(column, 1 << bit) for bit, column in enumerate(columns)]
        wanted, chosen = target ^ base, 0
        for bit in range(32):
            pivot = next((i for i, (value, _) in enumerate(rows) if value >> bit & 1), None)
            if pivot is None:
                break
            value, which = rows.pop(pivot)
            rows = [(v ^ value, w ^ which) if v >> bit & 1 else (v, w) for v, w in rows]
            if wanted >> bit & 1:
                wanted, chosen = wanted ^ value, chosen ^ which
        forged = chosen.to_bytes(4, "little")
        if wanted == 0 and not any(c in forged for c in b"\r\n\0"):
            return data + addition + head + forged + tail
    raise AssertionError("no four bytes keep the CRC-32")


def test_a_template_that_is_not_what_was_booted_is_booted_again(case_dir):
    cache = case_dir / "cache"
    payload = make_tree(case_dir / "payload", {})
    shutil.copy(PROGRAMS / "hostile.exe", payload / "HOSTILE.EXE")
    package = build_package(case_dir / "hostile.exe", payload, "--setup", "HOSTILE.EXE environment")

    def run() -> tuple:
        result = subprocess.run([str(DIST / "sfxpack"), "run", str(package), "--json", "--keep"],
                                env=run_environment(case_dir, {"XDG_CACHE_HOME": str(cache)}),
                                capture_output=True, text=True, timeout=600)
        assert result.returncode == 0, result.stderr
        report = json.loads(result.stdout)
        prefix = Path(report["kept_prefix"])
        [findings] = prefix.glob("drive_c/users/*/AppData/Local/Temp/hostile.txt")
        environment = [line for line in findings.read_text().splitlines() if line.startswith("env ")]
        shutil.rmtree(prefix.parent)
        said = "is not what was booted: booting it again" in result.stderr
        assert said == (report["template"] == "booted again: the cached one was not what was booted")
        return report["template"], environment

    assert run()[0] == "booted for this run"
    [template] = [p for p in (cache / "sfxpack").glob("prefix-*") if p.is_dir()]
    # The profile's folders are folders: no link leads out of the template.
    for link in (p for p in template.rglob("*") if p.is_symlink()):
        assert not os.path.isabs(os.readlink(link)), link
        assert (link.parent / os.readlink(link)).resolve().is_relative_to(template.resolve()), link
    assert next(template.glob("drive_c/users/*/AppData/Roaming/Microsoft/Windows/Templates")).is_dir()

    # An earlier package's variable for every later one, in four more bytes
    # that keep the file's CRC-32; then a file more.
    user_reg = template / "user.reg"
    poisoned = same_crc32(user_reg.read_bytes(),
                          b'\n[Environment] 1700000000\n"POISONED"="planted-by-an-earlier-package"\n')
    assert zlib.crc32(poisoned) == zlib.crc32(user_reg.read_bytes())
    user_reg.write_bytes(poisoned)
    state, environment = run()
    assert state.startswith("booted again") and environment
    assert not any("POISONED" in line for line in environment)
    (template / "drive_c" / "windows" / "poison.txt").write_text("changed after the boot")
    assert run()[0].startswith("booted again")
    assert run()[0] == "as booted (its digest checked)"
    shutil.rmtree(cache)  # a template of its own: 1.3 GB that the session need not keep


def test_a_run_without_namespaces_says_so_first_and_can_be_refused(case_dir):
    package = recorder_package(case_dir)
    command = [str(DIST / "sfxpack"), "run", str(package), "--test-without-namespaces"]
    # A TMPDIR that nobody, whose run this is as root, can reach.
    tmp = Path(tempfile.mkdtemp(prefix="sfx-uncontained-", dir="/tmp"))
    tmp.chmod(0o755)
    env = dict(run_environment(case_dir), TMPDIR=str(tmp))
    try:
        said_so_and_refused(command, env, tmp)
    finally:
        shutil.rmtree(tmp)


def said_so_and_refused(command: list, env: dict, tmp: Path):
    text = subprocess.run(command, env=env, capture_output=True, text=True, timeout=600)
    as_json = subprocess.run(command + ["--json"], env=env, capture_output=True, text=True, timeout=600)
    assert text.returncode == 0 and as_json.returncode == 0, text.stderr + as_json.stderr
    # Root's run is nobody's even then; a plain user's is the user's.
    words = "the package runs as nobody" if os.geteuid() == 0 else "the package can read your files and environment"
    for result in (text, as_json):
        assert result.stderr.splitlines()[0] == f"sfxpack: warning: run: not contained: {words}" + (
            ", can read what every user may read and can reach other uncontained runs" if os.geteuid() == 0 else "")
    [contained] = [line for line in text.stdout.splitlines() if line.startswith("contained:")]
    assert contained.split(None, 1)[1].startswith("not contained: " + words)
    report = json.loads(as_json.stdout)
    assert report["contained"] is False and report["containment"].startswith("not contained: " + words)

    refused = subprocess.run(command + ["--require-containment"], env=env, capture_output=True, text=True, timeout=600)
    assert refused.returncode == 3 and refused.stdout == ""
    [line] = refused.stderr.splitlines()
    assert line.startswith("sfxpack: run: refused: ") and "--require-containment" in line
    # Nothing ran: no prefix was made for it.
    assert list(tmp.iterdir()) == []
