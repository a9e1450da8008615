"""sfxpack extract: the files the stub would write, the password's gate,
and a folder that is never written outside of or through, all or nothing."""
import contextlib
import os
import re
import resource
import shutil
import signal
import stat
import subprocess
import time
import zipfile
from pathlib import Path

import pytest

from conftest import DIST, SFXPACK_EXE, STUB, build_package, make_tree, run_stub, sfxpack, wine_run, winpath
from kits import rawpkg
from kits.sfxpackkit import MTIME, TREE_1252, as_bytes, good_zip, hand_made, lines, listing, read_tree
from kits.stillness import all_stopped

# Most of these tests start no Windows program; those that do say so.
pytestmark = pytest.mark.wine_free


# ---------------------------------------------------------------------------
# What extract writes


@pytest.mark.wine_free(False)
def test_stub_extracts_what_sfxpack_extract_does(case_dir):
    # No setup command: the stub leaves the files in its working directory.
    source = make_tree(case_dir / "payload", TREE_1252)
    package = build_package(case_dir / "pkg.exe", source, "--source-root", "C:\\BUILD\\", "--mtime", MTIME)
    run = run_stub(package, "-s")
    assert run.exit_code == 0, run.stdout
    assert sfxpack("extract", package, "-d", case_dir / "out").returncode == 0
    assert read_tree(run.temp) == read_tree(case_dir / "out") == as_bytes(TREE_1252)


@pytest.mark.parametrize("how", ["option", "file", "environment"])
def test_password_sources_and_extract_gate(case_dir, how):
    source = make_tree(case_dir / "payload", {"a.txt": "a"})
    password_file = case_dir / "password.txt"
    password_file.write_text("s3cret\n")
    args, env = {"option": (["--password", "s3cret"], None),
                 "file": (["--password-file", password_file], None),
                 "environment": ([], {"SFXPACK_PASSWORD": "s3cret"})}[how]
    package = case_dir / "pkg.exe"
    sfxpack("build", "-o", package, "--stub", STUB, *args, source, env=env, check=True)
    assert listing(package)["password_set"] is True

    missing = sfxpack("extract", package, "-d", case_dir / "none", env={"SFXPACK_PASSWORD": ""})
    assert missing.returncode == 1 and "password" in missing.stderr
    wrong = sfxpack("extract", package, "-d", case_dir / "wrong", "--password", "S3CRET")
    assert wrong.returncode == 1 and "wrong password" in wrong.stderr
    assert not (case_dir / "wrong" / "a.txt").exists()
    right = sfxpack("extract", package, "-d", case_dir / "right", "--password-file", password_file)
    assert right.returncode == 0, right.stderr
    assert (case_dir / "right" / "a.txt").read_bytes() == b"a"


@pytest.mark.parametrize("names, extracted", [
    (["D:\\src\\SETUP.EXE"], ["SETUP.EXE"]),  # as list shows it
    (["d:/SRC/doc"], ["doc/a.txt", "doc/b.txt"]),
    (["D:\\src"], ["SETUP.EXE", "doc/a.txt", "doc/b.txt"]),
    (["doc\\b.txt", "setup.exe"], ["SETUP.EXE", "doc/b.txt"]),  # as it lies below -d
    (["src\\SETUP.EXE"], None),
])
def test_extract_names_as_list_shows_them_or_as_below_the_folder(case_dir, names, extracted):
    source = make_tree(case_dir / "payload", {"SETUP.EXE": "MZ", "doc/a.txt": "a", "doc/b.txt": "b"})
    package = build_package(case_dir / "pkg.exe", source, "--source-root", "D:\\src\\")
    assert "D:\\src\\SETUP.EXE" in sfxpack("list", package).stdout
    out = case_dir / "out"
    result = sfxpack("extract", package, "-d", out, *names)
    if extracted is None:
        assert result.returncode == 1
        assert result.stderr == f"sfxpack: {package}: {names[0]}: no such file or folder in the package\n"
        assert not out.exists()
    else:
        assert result.returncode == 0, result.stderr
        assert sorted(read_tree(out)) == extracted


def test_extract_gives_the_exact_time_and_the_read_only_bit(case_dir):
    # The DOS time keeps two seconds; the extended timestamp that build
    # writes beside it keeps the second. A file its owner may not write to
    # comes back so.
    source = make_tree(case_dir / "payload", {"odd.txt": "o", "sub/ro.txt": "r", "sub/rw.txt": "w"})
    for n, path in enumerate(sorted(source.rglob("*.txt"))):
        os.utime(path, (1600000001 + n, 1600000001 + n))
    (source / "sub/ro.txt").chmod(0o444)
    out = case_dir / "out"
    assert sfxpack("extract", build_package(case_dir / "pkg.exe", source), "-d", out).returncode == 0
    for path in source.rglob("*.txt"):
        copy = out / path.relative_to(source)
        assert copy.stat().st_mtime == path.stat().st_mtime, path
        assert bool(copy.stat().st_mode & 0o222) == (path.name != "ro.txt"), path
    assert (out / "sub").stat().st_mtime == 1600000003  # the newest below it


# ---------------------------------------------------------------------------
# Names and folders that are not extract's to write


@pytest.mark.parametrize("name,entry", [
    (b"..\\..\\evil.txt", "evil.txt"),
    (b"C:\\evil.txt", "evil.txt"),
    (b"\\evil.txt", "evil.txt"),
    (b"sub\\evil.txt", "../../evil.txt"),
    (b"sub\\evil.txt", "/tmp/evil.txt"),
    (b"sub\\evil.txt", "C:/evil.txt"),
], ids=["dotdot-name", "drive-name", "absolute-name", "dotdot-entry", "absolute-entry", "drive-entry"])
def test_extract_refuses_names_outside_the_folder(case_dir, name, entry):
    package = hand_made(case_dir, [rawpkg.segment(name, rawpkg.zip_one(entry, b"gotcha"))])
    out = case_dir / "deep" / "er" / "out"
    result = sfxpack("extract", package, "-d", out)
    assert result.returncode == 1
    assert result.stderr.startswith(f"sfxpack: {package}: segment 1")
    written = [p for p in case_dir.rglob("evil.txt")]
    assert written == []
    assert not Path("/tmp/evil.txt").exists() or Path("/tmp/evil.txt").read_bytes() != b"gotcha"


def _plant_folder_link(out, outside):
    (out / "SUB").symlink_to(outside, target_is_directory=True)


def _plant_file_link(out, outside):
    (out / "SUB").mkdir()
    (out / "SUB" / "A.TXT").symlink_to(outside / "x")


def _plant_hard_link(out, outside):
    (out / "SUB").mkdir()
    os.link(outside / "x", out / "SUB" / "A.TXT")


def _plant_file(out, outside):
    make_tree(out, {"SUB/A.TXT": "old"})


@pytest.mark.parametrize("plant, options, message, result", [
    # A link below -d is never written through, on the way or at the end.
    (_plant_folder_link, [], "out/SUB: is a symbolic link, which extract does not follow", None),
    (_plant_folder_link, ["--overwrite"], "out/SUB: is a symbolic link, which extract does not follow", None),
    (_plant_file_link, [], "out/SUB/A.TXT: exists (--overwrite replaces it)", None),
    (_plant_file_link, ["--overwrite"], None, "new"),
    (_plant_hard_link, ["--overwrite"], None, "new"),
    # A file that is there already stays unless --overwrite is given.
    (_plant_file, [], "out/SUB/A.TXT: exists (--overwrite replaces it)", "old"),
    (_plant_file, ["--overwrite"], None, "new"),
], ids=["folder-link", "folder-link-overwrite", "file-link", "file-link-overwrite", "hard-link-overwrite",
        "existing-file", "existing-file-overwrite"])
def test_extract_never_writes_through_what_the_folder_holds(case_dir, plant, options, message, result):
    package = hand_made(case_dir, [rawpkg.segment(b"SUB\\A.TXT", rawpkg.zip_one("A.TXT", b"new"))])
    outside = make_tree(case_dir / "outside", {"x": "outside"})
    out = case_dir / "out"
    out.mkdir()
    plant(out, outside)

    extracted = sfxpack("extract", package, "-d", "out", *options, cwd=case_dir)
    if message:
        assert extracted.returncode == 1
        assert extracted.stderr == f"sfxpack: {package}: segment 1 (SUB\\A.TXT): {message}\n"
    else:
        assert extracted.returncode == 0, extracted.stderr
    assert read_tree(outside) == {"x": b"outside"}
    target = out / "SUB" / "A.TXT"
    if result is None:
        assert not target.is_file() or target.is_symlink()
    else:
        assert not target.is_symlink() and target.read_text() == result


# ---------------------------------------------------------------------------
# All or nothing: whatever fails, or interrupts, -d holds what it held


def snapshot(root: Path) -> dict:
    """Every name below root, not following links: its kind, mode and
    contents (a link's target), and for a file its inode and time, which a
    file put back by a rename keeps."""
    found = {}
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = Path(folder, name)
            facts = path.lstat()
            kind = stat.S_IFMT(facts.st_mode)
            content = (path.read_bytes() if stat.S_ISREG(facts.st_mode)
                       else os.readlink(path) if stat.S_ISLNK(facts.st_mode) else None)
            own = (facts.st_ino, facts.st_mtime_ns) if stat.S_ISREG(facts.st_mode) else None
            found[str(path.relative_to(root))] = (kind, stat.S_IMODE(facts.st_mode), content, own)
    return found


def users_folder(out: Path, outside: Path) -> Path:
    """A download folder as a user has it: a setup program of their own
    (which the package's would replace), other files and folders."""
    make_tree(out, {"SETUP.EXE": "mine", "notes.txt": "keep", "docs/mine.txt": "mine too", "empty/": None})
    (out / "SETUP.EXE").chmod(0o640)
    (out / "notes.txt").chmod(0o444)
    make_tree(outside, {"x": "outside"})
    return out


def user_package(case_dir: Path, damaged=False) -> Path:
    """SETUP.EXE, a file in a folder that the user has, a new folder, a file
    in a folder below a file's name, and last a file in a new folder (its
    data damaged after the archive was made, where asked)."""
    last = rawpkg.zip_one("last.txt", b"the last file " * 50, method=zipfile.ZIP_STORED)
    if damaged:
        at = last.index(b"the last file ")
        last = last[:at] + b"T" + last[at + 1:]
    return hand_made(case_dir, [rawpkg.segment(b"SETUP.EXE", good_zip("SETUP.EXE", b"package")),
                                rawpkg.segment(b"docs\\new.txt", good_zip("new.txt")),
                                rawpkg.segment(b"fresh\\a.txt", good_zip("a.txt")),
                                rawpkg.segment(b"readme.txt", good_zip("readme.txt")),
                                rawpkg.segment(b"sub\\deeper\\x.txt", good_zip("x.txt")),
                                rawpkg.segment(b"zz\\last.txt", last)])


def _file_in_a_folders_place(out, outside):
    (out / "sub").write_text("x")


def _folder_in_a_files_place(out, outside):
    (out / "readme.txt").mkdir()


def _link_in_a_folders_place(out, outside):
    (out / "sub").symlink_to(outside, target_is_directory=True)


def _nothing(out, outside):
    pass


@pytest.mark.parametrize("plant, options, message", [
    (_file_in_a_folders_place, [], "out/sub: is in the way of a folder"),
    (_file_in_a_folders_place, ["--overwrite"], "out/sub: is in the way of a folder"),
    (_folder_in_a_files_place, [], "out/readme.txt: exists and is a folder"),
    (_folder_in_a_files_place, ["--overwrite"], "out/readme.txt: exists and is a folder"),
    (_link_in_a_folders_place, [], "out/sub: is a symbolic link, which extract does not follow"),
    (_link_in_a_folders_place, ["--overwrite"], "out/sub: is a symbolic link, which extract does not follow"),
    (_nothing, [], "out/SETUP.EXE: exists (--overwrite replaces it)"),
    (None, ["--overwrite"], "segment 6 (zz\\last.txt): the extracted data does not match the entry's CRC-32 or size"),
], ids=["file-as-folder", "file-as-folder-overwrite", "folder-as-file", "folder-as-file-overwrite",
        "link-as-folder", "link-as-folder-overwrite", "existing-file", "damaged-last-segment-overwrite"])
def test_a_failed_extract_leaves_the_folder_as_it_was(case_dir, plant, options, message):
    out, outside = users_folder(case_dir / "out", case_dir / "outside"), case_dir / "outside"
    if not options and plant is not _nothing:
        (out / "SETUP.EXE").unlink()  # else in the way before the rest
    (plant or _nothing)(out, outside)
    package = user_package(case_dir, damaged=plant is None)
    before, outside_before = snapshot(out), snapshot(outside)
    result = sfxpack("extract", package, "-d", "out", *options, cwd=case_dir)
    assert result.returncode == 1
    [line] = lines(result)
    assert line.startswith(f"sfxpack: {package}: segment ") and message in line, line
    assert snapshot(out) == before and snapshot(outside) == outside_before
    # Nothing in the way: a second run puts every file in place, the user's
    # SETUP.EXE replaced.
    if plant is _nothing:
        again = sfxpack("extract", package, "-d", out, "--overwrite")
        assert again.returncode == 0, again.stderr
        assert (out / "SETUP.EXE").read_text() == "package" and (out / "docs/mine.txt").read_text() == "mine too"
        assert sorted(p.name for p in out.iterdir()) == ["SETUP.EXE", "docs", "empty", "fresh", "notes.txt",
                                                         "readme.txt", "sub", "zz"]


@contextlib.contextmanager
def small_tmpfs(path: Path, size: str):
    """A tmpfs of size mounted at path, for the full disk; unmounted after."""
    path.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755", "tmpfs", str(path)],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        pytest.skip(f"a full file system needs a tmpfs mount, which this host does not allow: {mounted.stderr}")
    try:
        yield path
    finally:
        subprocess.run(["umount", "--lazy", str(path)], check=True)


@pytest.mark.parametrize("when", ["before", "while-writing"])
def test_a_full_disk_leaves_the_folder_as_it_was_and_says_so(case_dir, when):
    # Before: the files take more than the file system has free, which
    # extract finds before it writes. While writing: they take less, but
    # each takes a whole page, which the check cannot know.
    files = ({"big.bin": bytes(2 << 20)} if when == "before"
             else {f"f{n:03}.txt": os.urandom(3000) for n in range(300)})
    files["SETUP.EXE"] = "package"
    source = make_tree(case_dir / "payload", files)
    package = build_package(case_dir / "pkg.exe", source)
    with small_tmpfs(case_dir / "disk", "1m") as disk:
        out = users_folder(disk / "dl", case_dir / "outside")
        before = snapshot(disk)
        # A folder that is not there yet is made, and goes again.
        for target, options in ((out, ["--overwrite"]), (out / "new" / "deeper", [])):
            result = sfxpack("extract", package, "-d", target, *options)
            assert result.returncode == 1
            [line] = lines(result)
            assert line.endswith(": No space left on device"), line
            assert snapshot(disk) == before
    if when == "before":
        free = re.fullmatch(f"sfxpack: {re.escape(str(out))}/new/deeper: the package's files take {(2 << 20) + 7} "
                            r"bytes, and its file system has (\d+) free: No space left on device", line)
        assert free and int(free[1]) <= 1 << 20, line  # the 1 MiB file system's free bytes
    else:
        assert " cannot write: No space left on device" in line


def test_a_file_system_mounted_below_the_folder_gets_a_staging_folder_of_its_own(case_dir):
    # Renames stay within one file system: what goes below the mount point
    # is staged at its top.
    source = make_tree(case_dir / "payload", {"a.txt": "a", "mnt/x.txt": "x", "mnt/sub/y.txt": "y"})
    package = build_package(case_dir / "pkg.exe", source)
    out = case_dir / "out"
    out.mkdir()
    with small_tmpfs(out / "mnt", "1m") as mounted:
        (mounted / "x.txt").write_text("mine")
        result = sfxpack("extract", package, "-d", out, "--overwrite")
        assert result.returncode == 0, result.stderr
        assert read_tree(out) == {"a.txt": b"a", "mnt/sub/y.txt": b"y", "mnt/x.txt": b"x"}
        assert sorted(p.name for p in mounted.iterdir()) == ["sub", "x.txt"]


def test_an_unwritable_file_fails_with_its_cause_and_takes_all_back(case_dir):
    # Past the file size limit: a write that fails for a reason of the
    # system, named in the message, as a full disk is.
    source = make_tree(case_dir / "payload", {"a.txt": "a", "big.bin": bytes(3 << 20), "c.txt": "c"})
    package = build_package(case_dir / "pkg.exe", source)
    out = users_folder(case_dir / "out", case_dir / "outside")
    before = snapshot(out)
    limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, resource.RLIM_INFINITY))
    result = subprocess.run([str(DIST / "sfxpack"), "extract", str(package), "-d", str(out)], preexec_fn=limit,
                            capture_output=True, text=True)
    assert result.returncode == 1
    assert result.stderr == (f"sfxpack: {package}: segment 2 (big.bin): {out}/big.bin: cannot write: "
                             "File too large\n")
    assert snapshot(out) == before


LARGE_FILES = {f"big{n}.bin": 64 << 20 for n in range(4)}


@pytest.fixture(scope="module")
def large_package(tmp_path_factory) -> Path:
    """256 MiB of files in a small package: zeros deflate to almost nothing."""
    folder = tmp_path_factory.mktemp("large")
    source = make_tree(folder / "payload", {name: bytes(size) for name, size in LARGE_FILES.items()})
    package = build_package(folder / "large.exe", source)
    shutil.rmtree(source)
    return package


def staged_bytes(out: Path) -> int:
    return sum(p.lstat().st_size for p in out.glob(".sfxpack-extract.*/**/*") if p.is_file())


def stop(process):
    """Stops the process and waits until each of its threads is stopped (or
    it has ended)."""
    os.kill(process.pid, signal.SIGSTOP)
    deadline = time.monotonic() + 30
    while not all_stopped(process.pid):
        assert time.monotonic() < deadline, "the extraction did not stop"


def interrupt_when(process, reached, what: int):
    """Sends the signal what once reached() is true of the extraction. It runs
    in short steps, stopped each time it is looked at, so that the signal
    comes at that point and not after its end: after each step it runs until
    something changes (reached's argument), then stops again."""
    state = None
    while True:
        stop(process)
        assert process.poll() is None, "the extraction ended before the point of the interrupt"
        done, state = reached(state)
        if done:
            os.kill(process.pid, what)
            os.kill(process.pid, signal.SIGCONT)
            return
        os.kill(process.pid, signal.SIGCONT)
        while reached(state)[1] == state:
            assert process.poll() is None, "the extraction ended before the point of the interrupt"


def start_extract(package: Path, out: Path, *options):
    def default_signals():
        for number in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM):
            signal.signal(number, signal.SIG_DFL)
    return subprocess.Popen([str(DIST / "sfxpack"), "extract", str(package), "-d", str(out), *options],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, preexec_fn=default_signals)


@pytest.mark.parametrize("fraction", [0.1, 0.5, 0.9])
@pytest.mark.parametrize("what", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP], ids=["INT", "TERM", "HUP"])
def test_an_interrupt_while_writing_leaves_the_folder_as_it_was(case_dir, large_package, fraction, what):
    out = users_folder(case_dir / "out", case_dir / "outside")
    (out / "big3.bin").write_text("mine, which --overwrite would replace")
    before = snapshot(out)
    total = sum(LARGE_FILES.values())
    extract = start_extract(large_package, out, "--overwrite")
    try:
        interrupt_when(extract, lambda _: (staged_bytes(out) >= fraction * total, staged_bytes(out)), what)
        _, stderr = extract.communicate(timeout=120)
    finally:
        extract.kill()
    assert extract.returncode == -what
    assert stderr == f"sfxpack: {out}: interrupted; nothing extracted\n"
    assert snapshot(out) == before


def test_an_interrupt_while_the_files_are_renamed_into_place_puts_all_back(case_dir):
    # Each file at the top is renamed on its own; the first replaces the
    # user's, which is renamed away first.
    source = make_tree(case_dir / "payload", {f"A{n:04}.txt": f"{n}" for n in range(3000)})
    package = build_package(case_dir / "pkg.exe", source)
    out = users_folder(case_dir / "out", case_dir / "outside")
    (out / "A0000.txt").write_text("mine")
    before = snapshot(out)
    names = {p.name for p in out.iterdir()}
    extract = start_extract(package, out, "--overwrite")

    def renaming(_):
        now = {name for name in os.listdir(out) if not name.startswith(".sfxpack-extract.")}
        return now != names, len(now ^ names)

    try:
        interrupt_when(extract, renaming, signal.SIGINT)
        _, stderr = extract.communicate(timeout=120)
    finally:
        extract.kill()
    assert (extract.returncode, stderr) == (-signal.SIGINT, f"sfxpack: {out}: interrupted; nothing extracted\n")
    assert snapshot(out) == before


def without_staging(snapshot_taken: dict) -> dict:
    return {name: facts for name, facts in snapshot_taken.items() if not name.startswith(".sfxpack-extract.")}


def test_a_name_that_appears_meanwhile_fails_the_run_and_all_goes_back(case_dir, large_package):
    # What appears in -d while extract writes (another program's file) is
    # never replaced: its rename fails, and the renames before it are put
    # back, the user's file that --overwrite replaced first among them.
    out = users_folder(case_dir / "out", case_dir / "outside")
    (out / "big0.bin").write_text("mine, replaced first")
    extract = start_extract(large_package, out, "--overwrite")
    try:
        # Writing begins once the staging folder is there; stopped at once,
        # far from its end.
        while not list(out.glob(".sfxpack-extract.*")):
            assert extract.poll() is None, "extract ended before it began to write"
        stop(extract)
        (out / "big2.bin").write_text("another program's")
        before = without_staging(snapshot(out))
        os.kill(extract.pid, signal.SIGCONT)
        _, stderr = extract.communicate(timeout=120)
    finally:
        extract.kill()
    assert extract.returncode == 1
    assert stderr == (f"sfxpack: {large_package}: segment 3 (big2.bin): {out}/big2.bin: cannot rename into place: "
                      "File exists\n")
    assert snapshot(out) == before


def test_a_folder_that_cannot_be_changed_is_found_before_anything_is_written(case_dir):
    out = users_folder(case_dir / "out", case_dir / "outside")
    docs = out / "docs"
    mounted = subprocess.run(["mount", "--bind", str(docs), str(docs)], capture_output=True, text=True)
    if mounted.returncode != 0:
        pytest.skip(f"a read-only folder needs a read-only bind mount, which this host does not allow: "
                    f"{mounted.stderr}")
    try:
        subprocess.run(["mount", "-o", "remount,bind,ro", str(docs)], check=True)
        before = snapshot(out)
        result = sfxpack("extract", user_package(case_dir), "-d", out, "--overwrite")
        assert result.returncode == 1
        assert lines(result)[0].endswith(f"segment 2 (docs\\new.txt): {docs}: cannot make files in it: "
                                         "Read-only file system")
        assert snapshot(out) == before
    finally:
        subprocess.run(["umount", "--lazy", str(docs)], check=True)


@pytest.mark.wine_free(False)
def test_on_windows_too_a_failed_extract_leaves_the_folder_as_it_was(case_dir):
    # sfxpack.exe under Wine: the same staging folder, renames without
    # replacing, and a user's read-only file renamed away and removed once
    # its replacement is in place.
    out = users_folder(case_dir / "out", case_dir / "outside")
    (out / "sub").write_text("x")
    package = user_package(case_dir)
    before = snapshot(out)
    failed = wine_run(SFXPACK_EXE, "extract", winpath(package), "-d", winpath(out), "--overwrite")
    assert failed.returncode == 1
    assert failed.stderr.decode().endswith("\\out\\sub: is in the way of a folder\r\n")
    assert snapshot(out) == before
    (out / "sub").unlink()
    (out / "SETUP.EXE").chmod(0o444)
    done = wine_run(SFXPACK_EXE, "extract", winpath(package), "-d", winpath(out), "--overwrite")
    assert done.returncode == 0, done.stderr
    assert (out / "SETUP.EXE").read_text() == "package" and (out / "docs/mine.txt").read_text() == "mine too"
    assert sorted(p.name for p in out.iterdir()) == ["SETUP.EXE", "docs", "empty", "fresh", "notes.txt",
                                                     "readme.txt", "sub", "zz"]


def test_extract_writes_all_or_nothing(case_dir):
    # A file in the way of the last segment: the files and folders written
    # before it go again, so that a second run into a clean folder works.
    package = hand_made(case_dir, [rawpkg.segment(b"A\\1.txt", good_zip("1.txt")),
                                   rawpkg.segment(b"B\\C\\2.txt", good_zip("2.txt")),
                                   rawpkg.segment(b"Z\\3.txt", good_zip("3.txt"))])
    out = make_tree(case_dir / "out", {"Z/3.txt": "mine"})
    extracted = sfxpack("extract", package, "-d", out)
    assert extracted.returncode == 1
    assert extracted.stderr.endswith("segment 3 (Z\\3.txt): " + f"{out}/Z/3.txt: exists (--overwrite replaces it)\n")
    assert read_tree(out) == {"Z/3.txt": b"mine"} and sorted(p.name for p in out.iterdir()) == ["Z"]
    again = sfxpack("extract", package, "-d", out, "--overwrite")
    assert (again.returncode, again.stdout) == (0, f"3 files extracted to {out}\n")
