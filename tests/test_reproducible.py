"""Reproducible builds: the tree built a second time, in folders of other
names, later, by another user (nobody, when the tests run as root) with
another umask and time zone, gives the same sfxstub.exe, sfxstub64.exe,
sfxpack.exe, sfxrun.exe, sfxrun64.exe, sfxpack, .deb and zip, byte for byte, as the build under test; and what
those carry of time and owner is the tree's source date and root."""
import io
import os
import pwd
import shutil
import struct
import subprocess
import tarfile
import tempfile
import time
import zipfile
from pathlib import Path

import pytest

from conftest import BUILD, DIST, ROOT
from test_packaging import cpack, run
from kits.rawpkg import PE_CHECKSUM, pe_checksum, pe_header_offset

pytestmark = pytest.mark.wine_free

PE_TIME_STAMP = 8  # offset from the PE signature


def first_difference(a: bytes, b: bytes) -> int:
    for offset, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return offset
    return min(len(a), len(b))


def source_date(tree: Path) -> int:
    return int((tree / "source-date-epoch").read_text())


# The programs of dist, each reproducible.
PROGRAMS = ("sfxstub.exe", "sfxstub64.exe", "sfxpack.exe", "sfxrun.exe", "sfxrun64.exe", "sfxpack")
WINDOWS_PROGRAMS = tuple(name for name in PROGRAMS if name.endswith(".exe"))


def packages(native: Path, cross: Path, out: Path, **builder) -> dict:
    return {"deb": cpack(native, "DEB", out / "deb", **builder), "zip": cpack(cross, "ZIP", out / "zip", **builder)}


@pytest.fixture(scope="module")
def first_build(tmp_path_factory) -> dict:
    files = {name: DIST / name for name in PROGRAMS}
    files.update(packages(BUILD / "native", BUILD / "cross", tmp_path_factory.mktemp("first")))
    return files


def copy_sources(target: Path):
    """The working tree as it stands, less build output and history; fresh
    file times. The history is linked, so that the copy is at the same commit."""
    outputs = {BUILD.resolve(), DIST.resolve()}

    def ignore(folder, names):
        skipped = {name for name in names if (Path(folder) / name).resolve() in outputs}
        skipped |= {name for name in names if name in (".git", "__pycache__", ".cache")}
        if Path(folder) == ROOT:
            skipped |= {name for name in names if name.startswith("build")}
        return skipped

    shutil.copytree(ROOT, target, ignore=ignore, symlinks=True, copy_function=shutil.copy)
    if (ROOT / ".git").exists():
        (target / ".git").symlink_to(ROOT / ".git")


def another_builder():
    """Run in the child: a umask and, as root, a user of its own."""
    os.umask(0o077)
    if os.geteuid() == 0:
        nobody = pwd.getpwnam("nobody")
        os.setgroups([])
        os.setgid(nobody.pw_gid)
        os.setuid(nobody.pw_uid)


@pytest.fixture(scope="module")
def rebuild() -> dict:
    # Not below pytest's own folder, which only its owner may enter.
    scratch = Path(tempfile.mkdtemp(prefix="sfx-rebuild-"))
    try:
        source = scratch / "elsewhere-source"
        copy_sources(source)
        out = scratch / "elsewhere-out"
        out.mkdir()
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            for folder, folders, names in os.walk(scratch):
                for name in [folder, *(os.path.join(folder, n) for n in folders + names)]:
                    os.lchown(name, nobody.pw_uid, nobody.pw_gid)
        native, cross, cross64 = out / "native", out / "cross", out / "cross64"
        builder = dict(env={"TZ": "ZZZ-14"}, preexec_fn=another_builder)  # UTC+14
        jobs = len(os.sched_getaffinity(0))
        # The configuration of ./sfx build; only the programs and the .deb's
        # documents are built (no tests), and cpack then builds nothing more.
        for tree, toolchain, targets in ((cross, [f"-DCMAKE_TOOLCHAIN_FILE={source}/cmake/mingw-i686.cmake"],
                                          ["sfxstub", "sfxpack", "sfxrun"]),
                                         (cross64, [f"-DCMAKE_TOOLCHAIN_FILE={source}/cmake/mingw-x86_64.cmake"],
                                          ["sfxstub", "sfxrun"]),
                                         (native, [], ["sfxpack", "sfxpack_docs"])):
            run("cmake", "-S", source, "-B", tree, "-DCMAKE_BUILD_TYPE=Release",
                "-DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON", *toolchain, **builder)
            run("cmake", "--build", tree, "-j", jobs, "--target", *targets, **builder)
        files = {"sfxstub.exe": cross / "sfxstub.exe", "sfxpack.exe": cross / "sfxpack" / "sfxpack.exe",
                 "sfxrun.exe": cross / "sfxpack" / "sfxrun.exe", "sfxstub64.exe": cross64 / "sfxstub64.exe",
                 "sfxrun64.exe": cross64 / "sfxpack" / "sfxrun64.exe", "sfxpack": native / "sfxpack" / "sfxpack"}
        files.update(packages(native, cross, out / "packages", **builder))
        yield {name: path.read_bytes() for name, path in files.items()}
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def test_a_rebuild_elsewhere_by_another_builder_gives_the_same_bytes(first_build, rebuild):
    differences = []
    for name, path in first_build.items():
        first, second = path.read_bytes(), rebuild[name]
        if first != second:
            offset = first_difference(first, second)
            differences.append(f"{name} ({path.name}): first difference at offset {offset} (0x{offset:x}),"
                               f" {len(first)} and {len(second)} bytes")
    assert not differences, "\n".join(differences)


@pytest.fixture(scope="module")
def epoch() -> int:
    """The build's source date: SOURCE_DATE_EPOCH, else the commit's date."""
    epoch = source_date(BUILD / "cross")
    assert source_date(BUILD / "native") == epoch
    if "SOURCE_DATE_EPOCH" in os.environ:
        assert epoch == int(os.environ["SOURCE_DATE_EPOCH"])
    else:
        commit = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%ct"], capture_output=True, text=True)
        if commit.returncode == 0:
            assert epoch == int(commit.stdout), "not the date of the commit"
    return epoch


def test_programs_carry_the_source_date_and_a_checksum_that_follows(first_build, epoch):
    for name in WINDOWS_PROGRAMS:
        image = first_build[name].read_bytes()
        header = pe_header_offset(image)
        assert struct.unpack_from("<I", image, header + PE_TIME_STAMP)[0] == epoch, name
        assert struct.unpack_from("<I", image, header + PE_CHECKSUM)[0] == pe_checksum(image), name


def ar_members(data: bytes) -> list:
    """(name, time, owner, group, mode, data) of each member of an ar archive."""
    assert data.startswith(b"!<arch>\n")
    members, position = [], 8
    while position < len(data):
        header = data[position:position + 60]
        size = int(header[48:58])
        members.append((header[:16].decode().strip(), int(header[16:28]), int(header[28:34]), int(header[34:40]),
                        int(header[40:48], 8), data[position + 60:position + 60 + size]))
        position += 60 + size + size % 2
    return members


def test_packages_carry_the_source_date_root_and_sorted_entries(first_build, epoch):
    dos_time = time.gmtime(max(epoch, 315532800))  # a zip's first time is 1980-01-01
    with zipfile.ZipFile(first_build["zip"]) as archive:
        entries = archive.infolist()
        assert [entry.filename for entry in entries] == sorted(entry.filename for entry in entries)
        for entry in entries:
            assert entry.date_time == (*dos_time[:5], dos_time.tm_sec // 2 * 2), entry.filename
            assert entry.extra == b"", entry.filename  # no owner, no other times
            # The programs as built, not stripped again.
            name = entry.filename.rsplit("/", 1)[-1]
            if name in ("sfxstub.exe", "sfxstub64.exe", "sfxpack.exe"):
                assert archive.read(entry) == first_build[name].read_bytes(), name

    members = ar_members(first_build["deb"].read_bytes())
    assert [member[0] for member in members] == ["debian-binary", "control.tar.gz", "data.tar.gz"]
    for name, mtime, owner, group, mode, data in members:
        assert (mtime, owner, group, mode) == (epoch, 0, 0, 0o100644), name
        if name.startswith(("control.tar", "data.tar")):
            with tarfile.open(fileobj=io.BytesIO(data)) as archive:
                infos = archive.getmembers()
                assert [info.name for info in infos] == sorted(info.name for info in infos), name
                for info in infos:
                    assert (info.uid, info.gid, info.uname, info.gname, info.mtime) == \
                        (0, 0, "root", "root", epoch), f"{name}: {info.name}"


def test_the_committed_icons_are_what_make_icons_draws(tmp_path):
    run("python3", ROOT / "stub" / "resources" / "make_icons.py", tmp_path)
    for icon in ("icon99.ico", "icon103.ico"):
        assert (tmp_path / icon).read_bytes() == (ROOT / "stub" / "resources" / icon).read_bytes(), icon
