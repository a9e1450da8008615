"""sfxpack build and the user's files: an input, the password file or a
list of names is never the output; an interrupted build leaves nothing
behind; the output is committed through the file it wrote and keeps the
mode and owner of what it replaces; names that Windows takes for one file
are refused in every code page; what can be known before writing is
checked with the other problems. Then the command line's habits: -q, -v,
-o -, --files-from, --exclude-from, --include, --warnings-as-errors."""
import json
import os
import resource
import signal
import subprocess
import time
import unicodedata
from pathlib import Path

import pytest

from conftest import DIST, STUB, build_package, make_tree, sfxpack

# None of these starts a Windows program.
pytestmark = pytest.mark.wine_free


def build(case_dir: Path, *args, cwd=None, env=None):
    return sfxpack("build", "--stub", STUB, *args, cwd=cwd or case_dir, env=env)


def lines(result) -> list:
    return result.stderr.strip().splitlines()


def segments(package: Path) -> list:
    result = sfxpack("list", "--json", package)
    assert result.returncode == 0, result.stderr
    return [s["name"] for s in json.loads(result.stdout)["segments"]]


def snapshot(folder: Path) -> dict:
    return {str(p.relative_to(folder)): (p.read_bytes() if p.is_file() and not p.is_symlink() else None)
            for p in sorted(folder.rglob("*"))}


# ---------------------------------------------------------------------------
# Harm to the user's files


@pytest.mark.parametrize("output,extra,message", [
    ("in/docs/manual.txt", ["in"],
     "in/docs/manual.txt: is the output (-o) and a file of the input in, which the build would overwrite"),
    ("in/docs/manual.txt", ["--add", "in", "app"],
     "in/docs/manual.txt: is the output (-o) and a file of the input --add in app, which the build would overwrite"),
    ("secret.txt", ["--password-file", "secret.txt", "in"],
     "secret.txt: is the file of --password-file, which the build would overwrite"),
    ("names.txt", ["--files-from", "names.txt"],
     "names.txt: is the file of --files-from, which the build would overwrite"),
    ("skip.txt", ["--exclude-from", "skip.txt", "in"],
     "skip.txt: is the file of --exclude-from, which the build would overwrite"),
])
def test_an_output_that_the_build_reads_is_refused_and_left_alone(case_dir, output, extra, message):
    make_tree(case_dir, {"in/SETUP.EXE": "MZ", "in/docs/manual.txt": "the manual", "secret.txt": "pw",
                         "names.txt": "in\n", "skip.txt": "*.bak\n"})
    before = snapshot(case_dir)
    result = build(case_dir, "-o", output, *extra)
    assert result.returncode == 1
    assert lines(result) == [f"sfxpack: {message}", "sfxpack: 1 problem, no package written"]
    assert snapshot(case_dir) == before


def test_only_an_earlier_package_is_left_out_of_an_input_with_a_note(case_dir):
    make_tree(case_dir, {"in/a.txt": "a", "in/.pkg.exe.4242.part": "left by a killed build"})
    first = build(case_dir, "-o", "in/pkg.exe", "in")
    assert first.returncode == 0, first.stderr
    assert lines(first) == ["sfxpack: in/.pkg.exe.4242.part: left by an interrupted build of the output, not packed"]
    again = build(case_dir, "-o", "in/pkg.exe", "in")
    assert again.returncode == 0, again.stderr
    assert "sfxpack: in/pkg.exe: an earlier package, left out of in" in lines(again)
    assert segments(case_dir / "in/pkg.exe") == ["a.txt"]
    # -q drops the notes.
    assert build(case_dir, "-q", "-o", "in/pkg.exe", "in").stderr == ""


def slow_tree(case_dir: Path) -> Path:
    payload = case_dir / "payload"
    payload.mkdir()
    with open(payload / "random.bin", "wb") as out:
        out.write(os.urandom(96 << 20))
    return payload


def start_slow_build(case_dir: Path, output: Path):
    payload = slow_tree(case_dir)
    process = subprocess.Popen([str(DIST / "sfxpack"), "build", "--stub", str(STUB), "-j", "1", "--level", "9",
                                "-o", str(output), str(payload)], stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 30
    while not list(output.parent.glob(f".{output.name}.*.part")):
        assert process.poll() is None and time.monotonic() < deadline, "no temporary output appeared"
        time.sleep(0.01)
    return process


@pytest.mark.parametrize("ending", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP])
def test_a_signal_that_ends_the_build_removes_its_temporary_output(case_dir, ending):
    out = case_dir / "out"
    out.mkdir()
    process = start_slow_build(case_dir, out / "pkg.exe")
    process.send_signal(ending)
    process.communicate(timeout=30)
    assert process.returncode == -ending
    assert list(out.iterdir()) == []


def test_a_link_swapped_over_the_temporary_output_is_never_written_or_committed(case_dir):
    out = case_dir / "shared"
    out.mkdir()
    victim = case_dir / "private.txt"
    victim.write_bytes(b"the builder's own file, " * 1000)
    process = start_slow_build(case_dir, out / "pkg.exe")
    (part,) = out.glob(".pkg.exe.*.part")
    planted = out / "planted"
    planted.symlink_to(victim)
    os.rename(planted, part)
    _, stderr = process.communicate(timeout=120)
    assert process.returncode == 1
    assert "was replaced by another while the package was written; nothing is renamed" in stderr
    assert stderr.strip().splitlines()[-1] == "sfxpack: 1 problem, no package written"
    assert victim.read_bytes() == b"the builder's own file, " * 1000
    assert not (out / "pkg.exe").exists() and not (out / "pkg.exe").is_symlink()
    # What stands under the temporary name is not the build's to remove.
    assert part.is_symlink()


def test_the_output_keeps_the_mode_and_owner_of_what_it_replaces(case_dir):
    make_tree(case_dir, {"in/a.txt": "a"})
    package = case_dir / "pkg.exe"
    mask = os.umask(0o022)
    os.umask(mask)
    assert build(case_dir, "-o", package, "in").returncode == 0
    assert package.stat().st_mode & 0o7777 == 0o666 & ~mask
    package.chmod(0o600)
    assert build(case_dir, "-o", package, "in").returncode == 0
    assert package.stat().st_mode & 0o7777 == 0o600
    package.chmod(0o444)
    result = build(case_dir, "-o", package, "in")
    assert result.returncode == 0
    assert lines(result) == [f"sfxpack: warning: {package}: is read-only; it is replaced all the same, "
                             "and the package is read-only too"]
    assert package.stat().st_mode & 0o7777 == 0o444
    if os.geteuid() == 0:
        package.chmod(0o640)
        os.chown(package, 4321, 4321)
        assert build(case_dir, "-o", package, "in").returncode == 0
        facts = package.stat()
        assert (facts.st_uid, facts.st_gid, facts.st_mode & 0o7777) == (4321, 4321, 0o640)


# ---------------------------------------------------------------------------
# Names that Windows takes for one file


@pytest.mark.parametrize("codepage,first,second", [
    (1252, "\u00c9.txt", "\u00e9.txt"),          # É é
    (1252, "\u00c4dir/x.txt", "\u00e4dir/x.txt"),  # folders Ä ä
    (1251, "\u042f.txt", "\u044f.txt"),          # Я я
    (932, "\uff21.txt", "\uff41.txt"),           # Ａ ａ
])
def test_names_that_differ_in_case_outside_ascii_clash(case_dir, codepage, first, second):
    make_tree(case_dir, {f"in/{first}": "1", f"in/{second}": "2"})
    result = build(case_dir, "-o", "pkg.exe", "--codepage", codepage, "in")
    assert result.returncode == 1
    a, b = sorted([f"in/{first}", f"in/{second}"], key=lambda n: n.encode(f"cp{codepage}"))
    assert lines(result) == [f"sfxpack: {b}: goes to the same place in the package as {a}",
                             "sfxpack: 1 problem, no package written"]
    assert not (case_dir / "pkg.exe").exists()


def test_an_exclude_takes_one_of_a_case_pair_as_written(case_dir):
    make_tree(case_dir, {"in/html/FAQ.html": "upper", "in/html/faq.html": "lower"})
    package = build_package(case_dir / "pkg.exe", case_dir / "in", "--exclude", "html/faq.html")
    assert segments(package) == ["html\\FAQ.html"]


def test_a_decomposed_name_is_composed_for_the_code_page(case_dir):
    decomposed = unicodedata.normalize("NFD", "caf\u00e9.txt")
    assert decomposed != "caf\u00e9.txt"
    make_tree(case_dir, {f"in/{decomposed}": "x"})
    package = build_package(case_dir / "pkg.exe", case_dir / "in")
    assert segments(package) == ["caf\u00e9.txt"]


def test_the_same_file_given_twice_is_packed_once(case_dir):
    make_tree(case_dir, {"in/a.txt": "a"})
    result = build(case_dir, "-o", "pkg.exe", "in/a.txt", "in/a.txt", "in")
    assert result.returncode == 0, result.stderr
    assert lines(result) == ["sfxpack: warning: in/a.txt: is given twice; packed once"]
    assert segments(case_dir / "pkg.exe") == ["a.txt"]


# ---------------------------------------------------------------------------
# What can be known before writing is checked with the other problems, and
# what fails later is counted too


def test_sizes_of_stored_files_are_checked_before_writing(case_dir):
    payload = case_dir / "in"
    payload.mkdir()
    for name in ("a.bin", "b.bin", "c.bin"):
        with open(payload / name, "wb") as sparse:
            sparse.truncate((2 << 30) - 1)
    result = build(case_dir, "-o", "pkg.exe", "--level", "0", "in")
    assert result.returncode == 1
    archive = "its archive would be 2147483768 bytes, stored; the package format allows 2147483647"
    assert lines(result)[:3] == [f"sfxpack: in/{n}: {archive}" for n in ("a.bin", "b.bin", "c.bin")]
    assert lines(result)[3].startswith("sfxpack: the package would be ")
    assert lines(result)[4:] == ["sfxpack: 4 problems, no package written"]
    assert sorted(p.name for p in case_dir.iterdir()) == ["in"]


def test_output_folder_and_late_write_failures_are_counted(case_dir):
    make_tree(case_dir, {"in/a.bin": os.urandom(1 << 20)})
    result = build(case_dir, "-o", "missing/pkg.exe", "in")
    assert lines(result) == ["sfxpack: missing/pkg.exe: its folder missing does not exist",
                             "sfxpack: 1 problem, no package written"]

    def small_files():
        resource.setrlimit(resource.RLIMIT_FSIZE, (200000, 200000))

    late = subprocess.run([str(DIST / "sfxpack"), "build", "--stub", str(STUB), "-o", "pkg.exe", "in"],
                          cwd=case_dir, capture_output=True, text=True, preexec_fn=small_files)
    assert late.returncode == 1
    assert lines(late) == ["sfxpack: pkg.exe: cannot write: File too large", "sfxpack: 1 problem, no package written"]
    assert sorted(p.name for p in case_dir.iterdir()) == ["in"]


# ---------------------------------------------------------------------------
# Messages of the command line


@pytest.mark.parametrize("args,message", [
    (["--bogus"], "sfxpack: unknown option '--bogus' (see sfxpack --help)"),
    (["-V"], "sfxpack: unknown option '-V' (see sfxpack --help)"),
    (["build", "--bogus"], "sfxpack: unknown option '--bogus' (see sfxpack build --help)"),
    (["build", "in"], "sfxpack: --output is required (see sfxpack build --help)"),
    (["build", "-o", "x.exe", "--level", "12", "in"], "(see sfxpack build --help)"),
    (["build", "-q", "-v", "-o", "x.exe", "in"], "(see sfxpack build --help)"),
])
def test_usage_errors_name_the_option_and_the_subcommands_help(case_dir, args, message):
    result = sfxpack(*args, cwd=case_dir)
    assert result.returncode == 2
    assert len(lines(result)) == 1 and message in result.stderr


def test_help_lists_help_and_the_build_habits():
    assert "\n  help " in sfxpack("--help").stdout.split("Subcommands:", 1)[1]
    build_help = sfxpack("build", "--help").stdout
    for option in ("-q,--quiet", "-v,--verbose", "--files-from FILE", "--exclude-from FILE", "--include GLOB",
                   "--warnings-as-errors", "standard output"):
        assert option in build_help, option


def test_times_out_of_range_are_said(case_dir):
    make_tree(case_dir, {"in/old.txt": "old", "in/new.txt": "new"})
    os.utime(case_dir / "in/old.txt", (0, 86400 * 365))  # 1971
    result = build(case_dir, "-o", "pkg.exe", "in")
    assert result.returncode == 0
    assert lines(result) == ["sfxpack: warning: 1 file has a time before 1980 or after 2107, stored as the nearest "
                             "a package holds: in/old.txt"]


# ---------------------------------------------------------------------------
# Habits of zip and tar users


def test_quiet_verbose_and_warnings_as_errors(case_dir):
    make_tree(case_dir, {"in/a.txt": "a", "in/empty/": None})
    warned = build(case_dir, "-o", "pkg.exe", "in")
    assert lines(warned) == ["sfxpack: warning: 1 empty folder is left out, as a package holds files only: in/empty"]
    assert build(case_dir, "-q", "-o", "pkg.exe", "in").stderr == ""
    verbose = build(case_dir, "-v", "-o", "pkg.exe", "in")
    assert lines(verbose)[0] == "sfxpack: packed a.txt (in/a.txt, 1 byte)"
    assert lines(verbose)[1].startswith("sfxpack: wrote pkg.exe: 1 file, 1 byte of files in a package of ")
    assert lines(verbose)[2:] == lines(warned)
    (case_dir / "pkg.exe").unlink()
    strict = build(case_dir, "--warnings-as-errors", "-q", "-o", "pkg.exe", "in")
    assert strict.returncode == 1
    assert lines(strict) == ["sfxpack: warning: 1 empty folder is left out, as a package holds files only: in/empty",
                             "sfxpack: 1 problem (1 warning, --warnings-as-errors), no package written"]
    assert not (case_dir / "pkg.exe").exists()


def test_output_to_standard_output_and_names_from_standard_input(case_dir):
    make_tree(case_dir, {"in/a.txt": "a", "in/sub/b.txt": "b", "in/c.bak": "c", "skip.txt": "# backups\n*.bak\n"})
    reference = build_package(case_dir / "ref.exe", [case_dir / "in/a.txt", case_dir / "in/sub"], "--mtime", "0")
    piped = subprocess.run([str(DIST / "sfxpack"), "build", "--stub", str(STUB), "--mtime", "0", "-o", "-",
                            "--files-from", "-", "--exclude-from", "skip.txt"],
                           cwd=case_dir, input=b"in/a.txt\r\n\nin/sub\n", capture_output=True)
    assert piped.returncode == 0, piped.stderr
    assert piped.stdout == reference.read_bytes()
    assert not (case_dir / "-").exists()
    # Standard output sent into an input is that input's output.
    with open(case_dir / "in/self.exe", "wb") as into:
        inside = subprocess.run([str(DIST / "sfxpack"), "build", "--stub", str(STUB), "-o", "-", "in"],
                                cwd=case_dir, stdout=into, stderr=subprocess.PIPE, text=True)
    assert inside.returncode == 1
    assert "sfxpack: standard output: is the output (-o) and a file of the input in" in inside.stderr


@pytest.mark.parametrize("args,names", [
    (["--include", "*.txt"], ["a.txt", "sub\\b.txt"]),
    (["--include", "sub/*", "--include", "*.bak"], ["c.bak", "sub\\b.txt"]),
    (["--include", "*.txt", "--exclude", "sub/"], ["a.txt"]),
])
def test_include_takes_only_the_files_it_matches(case_dir, args, names):
    make_tree(case_dir, {"in/a.txt": "a", "in/sub/b.txt": "b", "in/c.bak": "c"})
    result = build(case_dir, "-o", "pkg.exe", *args, "in")
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""  # a folder that the includes emptied is no empty folder
    assert segments(case_dir / "pkg.exe") == names
