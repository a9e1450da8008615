"""What a run may not touch: crafted packages, each run with its TEMP in a
tree of the user's own (files beside TEMP and above it, files that links in
TEMP lead to), every entry of which is taken down before the run and after
it. Each row fails or installs as the rules say, and nothing but the run's
own folder and TEMP's new entries is written, replaced or deleted: names
that climb behind every kind of UTF-8 name that cannot be read, devices in
UTF-8, links of both kinds at the temporary archive's name and at a
segment's name, in TEMP and (planted during the run) in the run's own
folder, a hard link to a read-only file. sfxpack test fails every package
that the stub fails for its names; the rows that fail for what is on the
machine are the stub's alone."""
import hashlib
import io
import os
import re
import stat
import struct
import subprocess
import threading
import time
import zipfile
import zlib
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Optional

import pytest

from conftest import STUB, build_package, files_below, make_tree, read_log, run_stub, sfxpack, winpath
from kits import rawpkg
from kits.extractkit import EXIT_FAILED, in_run_folder, msg_decompress, msg_failed

TEMP_ARCHIVE = "~ZV_CMPX.~~~"
UNICODE_PATH = 0x7075
DATA = b"the package's own bytes\r\n" * 40


def take_down(root: Path) -> dict:
    """Every entry below root, links not followed: a link as what it leads
    to, a file as the SHA-256 of its bytes and its mode, a folder as one."""
    entries = {}
    for folder, names, files in os.walk(root):
        for name in names + files:
            path = Path(folder) / name
            rel = str(path.relative_to(root))
            info = path.lstat()
            if stat.S_ISLNK(info.st_mode):
                entries[rel] = ("link", os.readlink(path))
            elif stat.S_ISDIR(info.st_mode):
                entries[rel] = ("folder",)
            else:
                entries[rel] = ("file", hashlib.sha256(path.read_bytes()).hexdigest(), stat.S_IMODE(info.st_mode))
    return entries


def unicode_path_zip(name: str, utf8: bytes, data: bytes = DATA) -> bytes:
    """A one-entry ZIP whose entry is named name and carries utf8 as its
    Unicode Path (0x7075) name, as Info-ZIP writes it: what the stub makes the
    file under, whatever bytes they are."""
    raw = name.encode("ascii")
    block = struct.pack("<HHBI", UNICODE_PATH, 5 + len(utf8), 1, zlib.crc32(raw)) + utf8
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        info = zipfile.ZipInfo(name, date_time=(2020, 1, 2, 3, 4, 6))
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = 0x20
        info.create_system = 0
        info.extra = block
        archive.writestr(info, data)
    return buffer.getvalue()


@dataclass
class World:
    """The user's tree: TEMP at up/temp, files beside and above it and in a
    home folder that links lead to."""
    root: Path
    temp: Path = field(init=False)
    home: Path = field(init=False)

    def __post_init__(self):
        self.temp = self.root / "up" / "temp"
        self.home = self.root / "home"
        make_tree(self.root, {"victim.txt": "the user's, two above TEMP", "up/victim.txt": "the user's, above TEMP",
                              "up/temp/victim.txt": "the user's, in TEMP", "home/user.txt": "the user's own file",
                              "home/dir/keep.txt": "the user's folder"})
        (self.home / "ro.txt").write_text("the user's read-only file")
        (self.home / "ro.txt").chmod(0o444)


# What sfxpack test says of a package that the stub fails for its names.
FOR_ITS_NAMES = "the archive's entry"


@dataclass
class Row:
    package: Callable            # (case_dir) -> the package
    installs: dict               # TEMP-relative name -> its bytes (None: a folder) after the run; {}: it fails
    tested: Optional[str] = None  # what sfxpack test fails the package for; None: it passes
    prepare: Optional[Callable] = None  # (world) before the run
    plant: Optional[Callable] = None    # (world, run folder) during the run
    log: Optional[list] = None   # the log's lines, the run's own folder as "{R}"; None: any, for a failure


def raw(segments, **descriptor):
    return lambda case_dir: rawpkg.make_package(STUB, case_dir / "pkg.exe", segments, **descriptor)


def built(files: dict, broken_last=False):
    """A package that sfxpack builds of files; broken_last damages the data
    of its last segment, so that the run fails in it."""
    def make(case_dir):
        package = build_package(case_dir / "pkg.exe", make_tree(case_dir / "payload", files))
        if broken_last:
            # A byte of the last file's data, inside its archive.
            data = bytearray(package.read_bytes())
            data[data.rindex(b"PK\3\4") + 60] ^= 0xFF
            package.write_bytes(rawpkg.with_checksum(bytes(data)))
        return package
    return make


PACKAGE = {"A.TXT": DATA, "SUB/B.TXT": DATA + b"b"}
INSTALLED = {"A.TXT": DATA, "SUB": None, "SUB/B.TXT": DATA + b"b"}


def climbing(utf8: bytes, segment=b"SUB\\A.TXT", name="..\\..\\victim.txt"):
    """The entry's own name climbs; its UTF-8 name has no characters."""
    return raw([rawpkg.segment(segment, unicode_path_zip(name, utf8))])


def symlink(target: str, at: str):
    return lambda world: (world.temp / at).symlink_to(world.home / target)


def hard_link(target: str, at: str):
    return lambda world: os.link(world.home / target, world.temp / at)


def both(*steps):
    def run(world):
        for step in steps:
            step(world)
    return run


def with_folder(name, step):
    return both(lambda world: (world.temp / name).mkdir(), step)


def big_first(later: bytes):
    """A package with a setup program whose first segment takes the run a
    while (64 MB of zeros to inflate), then the later one: what is planted
    in the run's folder while the first is written is there long before the
    second. The run fails before its setup program would start."""
    setup = rawpkg.segment(b"SETUP.EXE", rawpkg.zip_one("SETUP.EXE", b"MZ"))
    zeros = rawpkg.segment(b"BIG.BIN", rawpkg.zip_one("BIG.BIN", b"\0" * (64 << 20)))
    entry = later.rsplit(b"\\", 1)[-1].decode()
    return raw([setup, zeros, rawpkg.segment(later, rawpkg.zip_one(entry, DATA))], setup=b"SETUP.EXE")


def planted_symlink(target: str, at: str):
    return lambda world, folder: (folder / at).symlink_to(world.home / target)


def planted_hard_link(target: str, at: str):
    return lambda world, folder: os.link(world.home / target, folder / at)


ROWS = {
    # Names that climb behind a UTF-8 name that has no characters: the
    # entry fails, and its own name is never taken instead.
    "climbs-behind-utf8-with-a-bad-byte": Row(climbing(b"ok\xFF.txt"), {}, tested=FOR_ITS_NAMES,
                                               log=[msg_decompress("{R}SUB\\A.TXT")]),
    "climbs-behind-utf8-with-a-lone-surrogate": Row(climbing(b"s\xED\xA0\x80.txt", b"A.TXT", "..\\..\\sur.txt"), {},
                                                    tested=FOR_ITS_NAMES, log=[msg_decompress("{R}A.TXT")]),
    "climbs-behind-utf8-of-an-overlong-dot": Row(climbing(b"\xC0\xAE\xC0\xAE/x.txt"), {}, tested=FOR_ITS_NAMES),
    "climbs-behind-utf8-longer-than-max-path": Row(climbing(b"L" * 300 + b".txt", b"A.TXT", "..\\..\\long.txt"),
                                                   {}, tested=FOR_ITS_NAMES, log=[msg_decompress("{R}A.TXT")]),
    # Devices as the characters of a UTF-8 name.
    "device-com1-in-utf8": Row(raw([rawpkg.segment(b"COMX.TXT", unicode_path_zip("COMX.TXT", b"COM\xC2\xB9.txt"))]),
                               {}, tested=FOR_ITS_NAMES),
    "device-lpt2-in-utf8": Row(raw([rawpkg.segment(b"LPTX", unicode_path_zip("LPTX", b"LPT\xC2\xB2"))]), {},
                               tested=FOR_ITS_NAMES),
    "device-com3-flagged-utf8": Row(raw([rawpkg.segment(b"X.TXT", rawpkg.zip_one("COM\u00b3.TXT", DATA))]), {},
                                    tested=FOR_ITS_NAMES),
    # Links at the temporary archive's name in TEMP: none of the run's.
    "symlink-at-the-temporary-archive": Row(built(PACKAGE), INSTALLED, prepare=symlink("user.txt", TEMP_ARCHIVE)),
    "dangling-symlink-at-the-temporary-archive": Row(built(PACKAGE), INSTALLED,
                                                     prepare=symlink("nothing.txt", TEMP_ARCHIVE)),
    "hard-link-at-the-temporary-archive": Row(built(PACKAGE), INSTALLED, prepare=hard_link("user.txt", TEMP_ARCHIVE)),
    "symlink-at-the-temporary-archive-in-a-folder": Row(built(PACKAGE), INSTALLED, prepare=with_folder(
        "SUB", symlink("user.txt", "SUB/" + TEMP_ARCHIVE))),
    # Links at a segment's name in TEMP: replaced, never written through.
    "symlink-at-a-file": Row(built(PACKAGE), INSTALLED, prepare=symlink("user.txt", "A.TXT")),
    "hard-link-at-a-file": Row(built(PACKAGE), INSTALLED, prepare=hard_link("user.txt", "A.TXT")),
    "hard-link-to-a-read-only-file": Row(built(PACKAGE), INSTALLED, prepare=with_folder(
        "SUB", hard_link("ro.txt", "SUB/B.TXT"))),
    "symlink-to-a-folder-at-a-folder": Row(built(PACKAGE), {}, prepare=symlink("dir", "SUB")),
    "links-at-files-and-a-failing-last-segment": Row(built(PACKAGE, broken_last=True), {}, tested="CRC",
                                                     prepare=both(symlink("user.txt", "A.TXT"),
                                                                  with_folder("SUB", hard_link("ro.txt", "SUB/B.TXT"))),
                                                     log=[msg_decompress("{R}SUB\\B.TXT")]),
    # Links planted in the run's own folder at a later segment's name: the
    # run fails, and its clean-up takes what it made and nothing else.
    "symlink-planted-in-the-run-folder": Row(big_first(b"LATER.TXT"), {},
                                             plant=planted_symlink("user.txt", "LATER.TXT"),
                                             log=[msg_decompress("{R}LATER.TXT")]),
    "hard-link-to-a-read-only-file-planted-in-the-run-folder": Row(
        big_first(b"LATER.TXT"), {}, plant=planted_hard_link("ro.txt", "LATER.TXT"),
        log=[msg_decompress("{R}LATER.TXT")]),
    "symlink-to-a-folder-planted-in-the-run-folder": Row(big_first(b"LATER\\C.TXT"), {},
                                                         plant=planted_symlink("dir", "LATER"),
                                                         log=["Could not create the directory {R}LATER.",
                                                              msg_failed(-13)]),
}


def run_folders(temp: Path) -> list:
    """The runs' own folders in TEMP: "~ZV" and five hexadecimal digits."""
    return [path for path in temp.iterdir() if re.fullmatch(r"~ZV[0-9A-F]{5}", path.name)]


def run_with_planter(exe, world: World, plant):
    """Runs the package; plant(world, run folder) goes in as soon as the
    run's own folder is there, long before the run reaches its later
    segment."""
    planted = []

    def watch():
        deadline = time.monotonic() + 60
        while not planted and time.monotonic() < deadline:
            for folder in run_folders(world.temp):
                plant(world, folder)
                planted.append(folder)
                break
            time.sleep(0.001)

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        return run_stub(exe, "-s", temp=winpath(world.temp), cwd=world.root)
    finally:
        watcher.join()
        assert planted, "the run's own folder never showed"


@pytest.mark.parametrize("row", ROWS.values(), ids=ROWS.keys())
def test_nothing_outside_the_run_is_touched(case_dir, row):
    world = World(case_dir / "world")
    if row.prepare:
        row.prepare(world)
    exe = row.package(case_dir)
    before = take_down(world.root)

    if row.plant:
        run = run_with_planter(exe, world, row.plant)
    else:
        run = run_stub(exe, "-s", temp=winpath(world.temp), cwd=world.root)
    log = in_run_folder(read_log(case_dir / "SETUP.LOG"), world.temp)

    after = take_down(world.root)
    temp = str(world.temp.relative_to(world.root))
    if row.installs:
        assert (run.exit_code, log) == (0, [])
        for name, data in row.installs.items():
            key = temp + "/" + name
            expected = ("folder",) if data is None else ("file", hashlib.sha256(data).hexdigest())
            assert after.pop(key)[:2] == expected, name
            before.pop(key, None)
    else:
        assert run.exit_code == EXIT_FAILED
        assert log and (row.log is None or log == row.log), log
    # The run's own folder stays only with what was planted in it.
    for folder in run_folders(world.temp):
        assert row.plant, f"the run left its folder {folder.name}"
        left = {key for key in after if key.startswith(f"{temp}/{folder.name}")}
        assert all(after[key][0] in ("folder", "link") or os.path.samefile(world.root / key, world.home / "ro.txt")
                   for key in left), left
        for key in left:
            after.pop(key)
    assert after == before

    tested = sfxpack("test", exe)
    if row.tested:
        assert tested.returncode == 1 and row.tested in tested.stderr, tested.stderr
    else:
        assert tested.returncode == 0, tested.stderr


def zip_of_a_read_only_file(case_dir) -> bytes:
    """An archive that zip makes of a file of mode 444: the entry carries the
    read-only bit."""
    source = case_dir / "src"
    source.mkdir()
    (source / "RO.TXT").write_bytes(DATA)
    (source / "RO.TXT").chmod(0o444)
    subprocess.run(["zip", "-q", str(case_dir / "ro.zip"), "RO.TXT"], cwd=source, check=True)
    archive = (case_dir / "ro.zip").read_bytes()
    assert zipfile.ZipFile(case_dir / "ro.zip").getinfo("RO.TXT").external_attr & 0x01
    return archive


def test_second_run_installs_over_the_first_ones_read_only_files(case_dir):
    # The first run leaves RO.TXT read-only; the second replaces it all the
    # same, and nothing of either run stays beside it.
    exe = rawpkg.make_package(STUB, case_dir / "pkg.exe",
                              [rawpkg.segment(b"RO.TXT", zip_of_a_read_only_file(case_dir)),
                               rawpkg.segment(b"B.TXT", rawpkg.zip_one("B.TXT", DATA))])
    temp = case_dir / "temp"
    temp.mkdir()
    for _ in range(2):
        run = run_stub(exe, "-s", temp=winpath(temp), case=case_dir)
        assert (run.exit_code, read_log(case_dir / "SETUP.LOG")) == (0, []), files_below(temp)
        assert files_below(temp) == {"RO.TXT", "B.TXT"}
        assert (temp / "RO.TXT").read_bytes() == DATA
        assert not (temp / "RO.TXT").stat().st_mode & stat.S_IWUSR


def test_a_failed_move_puts_back_what_was_moved(case_dir):
    # A.TXT replaces a user's file (a hard link to one in the home folder)
    # and B.TXT is new in TEMP; then C.TXT meets a folder of the user's and
    # cannot move. B.TXT goes back, and so does A.TXT, and the user's file
    # stands at its name again, the same file.
    world = World(case_dir / "world")
    os.link(world.home / "user.txt", world.temp / "A.TXT")
    make_tree(world.temp, {"C.TXT/inside.txt": "the user's folder of that name"})
    exe = built({"A.TXT": DATA, "B.TXT": DATA, "C.TXT": DATA})(case_dir)
    before = take_down(world.root)

    run = run_stub(exe, "-s", temp=winpath(world.temp), cwd=world.root)
    log = read_log(case_dir / "SETUP.LOG")
    assert run.exit_code == EXIT_FAILED
    assert log == [f"Could not create destination file {winpath(world.temp).upper()}\\C.TXT.  Error number: 5",
                   msg_failed(-8)]
    assert take_down(world.root) == before
    assert os.path.samefile(world.temp / "A.TXT", world.home / "user.txt")
