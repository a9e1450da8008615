"""sfxpack build: real trees and every problem of one in one run, every
build error with its message and exit code, byte-identical builds, the
Windows build under Wine giving the same bytes as the Linux build, the
stub's architecture. The user's files: an input, the password file or a
list of names is never the output; an interrupted build leaves nothing
behind; the output is committed through the file it wrote and keeps the
mode and owner of what it replaces; names that Windows takes for one file
are refused in every code page; what can be known before writing is
checked with the other problems. Then the command line's habits: -q, -v,
-o -, --files-from, --exclude-from, --include, --warnings-as-errors."""
import json
import os
import pwd
import resource
import shutil
import signal
import stat
import struct
import subprocess
import tempfile
import time
import unicodedata
import zlib
from pathlib import Path

import pytest

from conftest import SFXPACK_EXE, STUB, DIST, build_package, make_tree, sfxpack, wine_run, winpath
from kits import rawpkg
from kits.sfxpackkit import MTIME, MTIME_TEXT, TREE_1252, TREE_932, as_bytes, lines, listing, read_tree
from kits.icons import vendor_icon
from kits.versioninfo import version_tables
from test_reproducible import PE_CHECKSUM, pe_checksum

# Most of these tests start no Windows program; those that do say so.
pytestmark = pytest.mark.wine_free


def entries_of(case_dir: Path) -> set:
    return {p.name for p in case_dir.iterdir()}


def build(case_dir: Path, *args, cwd=None, env=None):
    return sfxpack("build", "--stub", STUB, *args, cwd=cwd or case_dir, env=env)


def segments(package: Path) -> list:
    result = sfxpack("list", "--json", package)
    assert result.returncode == 0, result.stderr
    return [s["name"] for s in json.loads(result.stdout)["segments"]]


def snapshot(folder: Path) -> dict:
    return {str(p.relative_to(folder)): (p.read_bytes() if p.is_file() and not p.is_symlink() else None)
            for p in sorted(folder.rglob("*"))}


# ---------------------------------------------------------------------------
# Round trips


@pytest.mark.parametrize("tree,codepage", [(TREE_1252, 1252), (TREE_932, 932)], ids=["cp1252", "cp932"])
def test_build_list_test_extract_round_trip(case_dir, tree, codepage):
    source = make_tree(case_dir / "payload", tree)
    package = build_package(case_dir / "pkg.exe", source, "--codepage", codepage, "--mtime", MTIME,
                            "--product", "Round Trip", "--setup", "setup.exe -q", "--source-root", "C:\\BUILD")

    # The readers take the code page from the package itself.
    info = listing(package)
    assert (info["codepage"], info["codepage_source"]) == (codepage, "package")
    assert info["product"] == "Round Trip"
    assert info["setup_command"] == "setup.exe -q"
    assert info["source_root"] == "C:\\BUILD\\"  # closed with a backslash
    assert info["password_set"] is False
    assert info["segment_count"] == len(tree)
    assert info["package_size"] == package.stat().st_size == info["file_size"]
    assert info["data_offset"] == STUB.stat().st_size

    expected = as_bytes(tree)
    names = []
    for segment in info["segments"]:
        stored = bytes.fromhex(segment["name_hex"])
        assert stored.startswith(b"C:\\BUILD\\")
        relative = stored[len(b"C:\\BUILD\\"):].decode(f"cp{codepage}").replace("\\", "/")
        data = expected[relative]
        assert segment["name"] == "C:\\BUILD\\" + relative.replace("/", "\\")
        assert segment["entries"] == 1
        assert segment["entry_name"] == relative.rsplit("/", 1)[-1]
        assert segment["size"] == len(data)
        assert segment["crc32"] == f"{zlib.crc32(data):08x}"
        assert segment["date_time"] == MTIME_TEXT
        assert segment["method"] in ("stored", "deflated")
        if segment["method"] == "deflated":
            assert segment["packed_size"] < segment["size"]
        names.append(stored)
    assert names == sorted(names)
    total_blocks = sum(rawpkg.blocks(s["archive_size"]) for s in info["segments"])
    assert info["total_blocks"] == total_blocks
    by_name = {s["entry_name"]: s for s in info["segments"]}
    if "blocks.bin" in by_name:
        assert by_name["empty.txt"]["method"] == "stored" and by_name["empty.txt"]["size"] == 0
        assert by_name["readme.txt"]["method"] == "deflated"

    checked = sfxpack("test", package)
    assert checked.returncode == 0, checked.stderr
    assert "OK" in checked.stdout
    # The PE header's checksum is the finished package's, not the stub's.
    data = package.read_bytes()
    header = struct.unpack_from("<I", data, 0x3C)[0]
    assert struct.unpack_from("<I", data, header + PE_CHECKSUM)[0] == pe_checksum(data)
    assert pe_checksum(data) != pe_checksum(STUB.read_bytes())

    out = case_dir / "out"
    extracted = sfxpack("extract", package, "-d", out)
    assert extracted.returncode == 0, extracted.stderr
    assert read_tree(out) == expected
    # Every file carries the segment's time (taken as local time), and so
    # does every folder that extract made: the newest time below it.
    stamp = (out / next(iter(tree))).stat().st_mtime
    assert all((out / name).stat().st_mtime == stamp for name in tree)
    assert all(folder.stat().st_mtime == stamp for folder in out.rglob("*") if folder.is_dir())


def test_inputs_files_and_folders_and_level_zero(case_dir):
    make_tree(case_dir / "one", {"sub/x.txt": "x" * 1000})
    make_tree(case_dir / "two", {"y.txt": "y" * 1000})
    single = make_tree(case_dir / "loose", {"z.txt": "z" * 1000}) / "z.txt"
    package = build_package(case_dir / "pkg.exe", [case_dir / "one", case_dir / "two", single], "--level", "0")
    info = listing(package)
    assert [s["name"] for s in info["segments"]] == ["sub\\x.txt", "y.txt", "z.txt"]
    assert {s["method"] for s in info["segments"]} == {"stored"}


def test_unzip_shows_the_names_of_a_932_package(case_dir):
    # Each segment's archive carries its name in UTF-8 as well (the Unicode
    # Path extra field), which Info-ZIP's unzip shows in place of the bytes
    # of code page 932.
    package = build_package(case_dir / "pkg.exe", make_tree(case_dir / "payload", TREE_932), "--codepage", "932")
    info = listing(package)
    segments = rawpkg.read_segments(package.read_bytes(), info["data_offset"], info["segment_count"])
    shown = []
    for index, (_, _, archive) in enumerate(segments):
        path = case_dir / f"{index}.zip"
        path.write_bytes(archive)
        result = subprocess.run(["unzip", "-l", str(path)], capture_output=True,
                                env=dict(os.environ, LC_ALL="C.UTF-8"))
        assert result.returncode == 0, result.stderr
        lines = result.stdout.decode("utf-8").splitlines()
        entries = lines[lines.index(next(l for l in lines if l.startswith("---------"))) + 1]
        shown.append(entries.split(maxsplit=3)[3])
    assert sorted(shown) == sorted(name.rsplit("/", 1)[-1] for name in TREE_932)


# ---------------------------------------------------------------------------
# Identical bytes


def test_builds_are_byte_identical(case_dir):
    tree = dict(TREE_1252, **{f"many/f{i:03}.txt": f"file {i}\n" * i for i in range(60)})
    first = make_tree(case_dir / "first", tree)
    # The same files written in the opposite order, with other times.
    second = case_dir / "second"
    for name in reversed(list(tree)):
        make_tree(second, {name: tree[name]})
        os.utime(second / name, (123456789, 123456789))
    a = build_package(case_dir / "a.exe", first, "--mtime", MTIME, "--jobs", "1", "--product", "P")
    b = build_package(case_dir / "b.exe", second, "--mtime", MTIME, "--jobs", "8", "--product", "P")
    c = case_dir / "c.exe"
    sfxpack("build", "-o", c, "--stub", STUB, "--product", "P", second,
            env={"SOURCE_DATE_EPOCH": str(MTIME)}, check=True)
    assert a.read_bytes() == b.read_bytes() == c.read_bytes()


@pytest.mark.wine_free(False)
def test_windows_build_under_wine_gives_the_same_bytes(case_dir):
    # sfxpack.exe finds sfxstub.exe beside itself, as the Linux build does:
    # the run's sfxpack.exe (its tree's build for the 64-bit run) with the
    # stubs of dist.
    tools = case_dir / "tools"
    tools.mkdir()
    for program in (SFXPACK_EXE, DIST / "sfxstub.exe", DIST / "sfxstub64.exe"):
        shutil.copy(program, tools)
    sfxpack_exe = tools / SFXPACK_EXE.name
    latin = make_tree(case_dir / "latin", TREE_1252)
    japanese = make_tree(case_dir / "japanese", TREE_932)
    extra = make_tree(case_dir / "extra", {"tool.dll": "t", "skip.pdb": "p", "sub/x.txt": "x"})
    # Placement and excludes too: both separators in DEST, a pattern with a backslash.
    common = ["--mtime", MTIME, "--product", "Wine", "--setup", "setup.exe", "--source-root", "SRC\\",
              "--exclude", "*.pdb", "--exclude", "x\\y\\sub\\"]
    # The resources made anew by the same code: icon, version, elevation.
    icon = case_dir / "vendor.ico"
    icon.write_bytes(vendor_icon())
    common += ["--file-version", "1.2.3.4", "--version-text", "CompanyName=Zolvane Editions",
               "--elevation", "requireAdministrator"]
    for source, codepage in ((latin, "1252"), (japanese, "932")):
        linux = case_dir / f"linux-{codepage}.exe"
        windows = case_dir / f"windows-{codepage}.exe"
        sfxpack("build", "-o", linux, "--codepage", codepage, *common, "--icon", icon, source, "--add", extra,
                "x/y\\", check=True)
        run = wine_run(sfxpack_exe, "build", "-o", winpath(windows), "--codepage", codepage, *common,
                       "--icon", winpath(icon), winpath(source), "--add", winpath(extra), "x/y\\")
        assert run.returncode == 0, run.stderr
        assert windows.read_bytes() == linux.read_bytes(), codepage
        assert [s["name"] for s in listing(linux)["segments"] if "\\x\\" in s["name"]] == ["SRC\\x\\y\\tool.dll"]
        checked = wine_run(sfxpack_exe, "test", winpath(windows))  # the code page from the record
        assert checked.returncode == 0, checked.stderr
        # extract opens each folder on the way in turn, and gives the files
        # and the folders it made the package's times, as on Linux.
        on_linux, on_windows = case_dir / f"out-linux-{codepage}", case_dir / f"out-windows-{codepage}"
        assert sfxpack("extract", linux, "-d", on_linux).returncode == 0
        extracted = wine_run(sfxpack_exe, "extract", winpath(windows), "-d", winpath(on_windows))
        assert extracted.returncode == 0, extracted.stderr
        assert read_tree(on_windows) == read_tree(on_linux)
        times = {p.relative_to(on_linux): p.stat().st_mtime for p in on_linux.rglob("*")}
        assert {p.relative_to(on_windows): p.stat().st_mtime for p in on_windows.rglob("*")} == times


# ---------------------------------------------------------------------------
# The stub's architecture: --arch picks the stub beside sfxpack, --stub
# overrides it, and the readers name it


@pytest.mark.parametrize("args, arch", [
    ([], "x86"),
    (["--arch", "x86"], "x86"),
    (["--arch", "x64"], "x64"),
    (["--stub", DIST / "sfxstub64.exe"], "x64"),  # a stub of its own kind, without --arch
    (["--arch", "x64", "--stub", DIST / "sfxstub64.exe"], "x64"),
])
def test_arch_picks_the_stub_and_the_readers_name_it(case_dir, args, arch):
    source = make_tree(case_dir / "p", {"a.txt": "a", "sub/b.txt": "b" * 5000})
    package = case_dir / "out.exe"
    sfxpack("build", "-o", package, "--product", "P", *args, source, check=True)
    data = package.read_bytes()
    stub = (DIST / ("sfxstub.exe" if arch == "x86" else "sfxstub64.exe")).read_bytes()
    assert data[:0x3C] == stub[:0x3C]
    assert listing(package)["arch"] == arch
    text = sfxpack("list", package, check=True).stdout
    word = {"x86": "32-bit", "x64": "64-bit"}[arch]
    assert f"stub:          {arch} stub ({word} Windows)" in text
    tested = sfxpack("test", package, check=True).stdout
    assert f", {arch} stub ({word} Windows)" in tested.splitlines()[0]
    # The checksum and the version information of either kind of image.
    header = struct.unpack_from("<I", data, 0x3C)[0]
    assert struct.unpack_from("<I", data, header + PE_CHECKSUM)[0] == pe_checksum(data)
    assert version_tables(data)["040904B0"]["ProductName"][0].rstrip() == "P"
    out = case_dir / "out"
    sfxpack("extract", package, "-d", out, check=True)
    assert (out / "sub" / "b.txt").read_bytes() == b"b" * 5000


@pytest.mark.parametrize("args, code, message", [
    (["--arch", "x86", "--stub", DIST / "sfxstub64.exe"], 1, "is the x64 stub, and the package is for x86 (--arch x86)"),
    (["--arch", "x64", "--stub", DIST / "sfxstub.exe"], 1, "is the x86 stub, and the package is for x64 (--arch x64)"),
    (["--arch", "arm64"], 2, "--arch: arm64 not in {x86,x64}"),
])
def test_arch_and_a_stub_of_another_kind_are_refused(case_dir, args, code, message):
    source = make_tree(case_dir / "p", {"a.txt": "a"})
    result = sfxpack("build", "-o", case_dir / "out.exe", *args, source)
    assert result.returncode == code, result.stderr
    assert message in result.stderr
    assert not (case_dir / "out.exe").exists()


# ---------------------------------------------------------------------------
# Build errors: message, exit code, and nothing left behind


def long_name_tree():
    return {("d" * 200) + "/" + ("f" * 60) + ".txt": "x"}  # 265 bytes with the backslash


ERROR_CASES = [
    # id, tree, extra arguments, inputs (None: the tree), exit code, message part
    ("no-files", {"empty/": None}, [], None, 1, "no files to pack"),
    ("name-too-long", long_name_tree(), [], None, 1, "name is 265 bytes, the package format allows 260"),
    ("password-too-long", {"a": "a"}, ["--password", "p" * 40], None, 1,
     "password is 40 bytes in code page 1252, the package format allows 39"),
    ("setup-too-long", {"a": "a"}, ["--setup", "s" * 128], None, 1, "setup command is 128 bytes"),
    ("product-too-long", {"a": "a"}, ["--product", "\u00e9" * 80], None, 1, "product name is 80 bytes"),
    ("source-root-too-long", {"a": "a"}, ["--source-root", "r" * 127], None, 1,
     "source root with its closing backslash is 128 bytes"),
    ("product-not-in-codepage", {"a": "a"}, ["--product", "\u65e5\u672c"], None, 1,
     "has a character that code page 1252 cannot hold"),
    ("name-not-in-codepage", {"\u65e5\u672c.txt": "x"}, [], None, 1, "cannot be written in code page 1252"),
    ("name-not-in-932", {"\u0141\u00f3d\u017a.txt": "x"}, ["--codepage", "932"], None, 1,
     "cannot be written in code page 932"),
    ("name-windows-cannot-hold", {"a:b.txt": "x"}, [], None, 1, "which Windows file names cannot"),
    ("name-windows-would-change", {"dir./a.txt": "x"}, [], None, 1, "which Windows drops from file names"),
    ("name-of-a-device", {"src/aux.c": "x"}, [], None, 1, "names a device on Windows"),
    ("empty-password", {"a": "a"}, ["--password", ""], None, 1, "the password is empty"),
    ("same-name-in-two-inputs", {"one/A.TXT": "1", "two/a.txt": "2"}, [], ["one", "two"], 1,
     "goes to the same place in the package as"),
    ("unreadable-input", {"a": "a"}, [], ["missing"], 1, "cannot read"),
    ("bad-codepage", {"a": "a"}, ["--codepage", "65001"], None, 2, "code page 65001 is not supported"),
    ("bad-level", {"a": "a"}, ["--level", "13"], None, 2, "--level"),
    ("bad-mtime", {"a": "a"}, ["--mtime", "yesterday"], None, 2, "--mtime"),
    ("two-password-sources", {"a": "a"}, ["--password", "a", "--password-file", "f"], None, 2, "excludes"),
    ("unknown-option", {"a": "a"}, ["--compress-harder"], None, 2, "--compress-harder"),
    ("setup-not-in-package", {"a": "a"}, ["--setup", "SETUP.EXE /q"], None, 1,
     '--setup: "SETUP.EXE" is not in the package, so the stub would have nothing to run; --setup-outside allows'),
    ("destination-climbs", {"a": "a"}, ["--add", "a", "sub/../.."], None, 2, 'holds ".."'),
    ("destination-drive", {"a": "a"}, ["--add", "a", "C:\\x"], None, 2, "names a drive"),
    ("exclude-nothing", {"a": "a"}, ["--exclude", "/"], None, 2, "matches no name"),
    ("temp-length", {"a": "a"}, ["--temp-length", "2"], None, 2, "--temp-length"),
]


@pytest.mark.parametrize("tree,extra,inputs,code,message", [c[1:] for c in ERROR_CASES],
                         ids=[c[0] for c in ERROR_CASES])
def test_build_errors(case_dir, tree, extra, inputs, code, message):
    payload = case_dir / "payload"
    make_tree(payload, {name: content or "" for name, content in tree.items()})
    sources = [payload / i for i in inputs] if inputs else [payload]
    before = entries_of(case_dir)
    result = sfxpack("build", "-o", case_dir / "out.exe", "--stub", STUB, *extra, *sources)
    assert result.returncode == code, result.stderr
    assert message in result.stderr
    lines = result.stderr.strip().splitlines()
    # A usage error stops at once; a problem of the input is counted.
    assert lines[0].startswith("sfxpack: ")
    assert lines[1:] == ([] if code == 2 else ["sfxpack: 1 problem, no package written"])
    assert entries_of(case_dir) == before  # no output, no temporary file


def test_file_of_2_gib_is_refused(case_dir):
    payload = make_tree(case_dir / "payload", {"small.txt": "x"})
    with open(payload / "huge.bin", "wb") as huge:
        huge.truncate(2 << 30)  # sparse
    result = sfxpack("build", "-o", case_dir / "out.exe", "--stub", STUB, payload)
    assert result.returncode == 1
    assert "huge.bin: is 2147483648 bytes; the package format takes files under 2 GiB" in result.stderr
    assert not (case_dir / "out.exe").exists()


def stub_variants(case_dir: Path) -> dict:
    stub = STUB.read_bytes()
    package = build_package(case_dir / "package.exe", make_tree(case_dir / "p", {"a": "a"}))
    at = rawpkg.find_descriptor(stub)
    filled = bytearray(stub)
    filled[at] = 1
    optional = struct.unpack_from("<I", stub, 0x3C)[0] + 24
    signed = bytearray(stub)
    struct.pack_into("<II", signed, rawpkg.data_directories(stub, optional) + 4 * 8, len(stub), 8)
    variants = {
        "package": package.read_bytes(),
        "appended": stub + b"trailing data",
        "filled": bytes(filled),
        "signed": bytes(signed) + bytes(8),
        "not-pe": b"just text",
        "truncated": stub[:1024],
    }
    paths = {}
    for name, data in variants.items():
        paths[name] = case_dir / f"stub-{name}.exe"
        paths[name].write_bytes(data)
    return paths


@pytest.mark.parametrize("variant,message", [
    ("package", "its descriptor is filled in"),
    ("appended", "bytes after its image"),
    ("filled", "its descriptor is filled in"),
    ("signed", "it is signed"),
    ("not-pe", "not a Windows executable"),
    ("truncated", "not a usable stub"),
])
def test_unusable_stubs_are_refused(case_dir, variant, message):
    stubs = stub_variants(case_dir)
    payload = make_tree(case_dir / "payload", {"a.txt": "a"})
    result = sfxpack("build", "-o", case_dir / "out.exe", "--stub", stubs[variant], payload)
    assert result.returncode == 1
    assert f"stub-{variant}.exe: " in result.stderr and message in result.stderr
    assert not (case_dir / "out.exe").exists()


def test_output_that_is_an_input_file_is_refused(case_dir):
    payload = make_tree(case_dir / "payload", {"a.txt": "a"})
    result = sfxpack("build", "-o", payload / "a.txt", "--stub", STUB, payload / "a.txt")
    assert result.returncode == 1 and "the output is also an input" in result.stderr
    assert read_tree(payload) == {"a.txt": b"a"}


def test_output_inside_an_input_folder_is_left_out_of_it(case_dir):
    payload = make_tree(case_dir / "payload", {"a.txt": "a"})
    package = payload / "pkg.exe"
    # Built twice: the second build meets the first package in its input.
    for _ in range(2):
        build_package(package, payload, "--mtime", MTIME)
        assert [s["name"] for s in listing(package)["segments"]] == ["a.txt"]
    assert sorted(p.name for p in payload.iterdir()) == ["a.txt", "pkg.exe"]


def test_failed_rebuild_keeps_the_old_package(case_dir):
    payload = make_tree(case_dir / "payload", {"a.txt": "a"})
    package = build_package(case_dir / "pkg.exe", payload)
    old = package.read_bytes()
    make_tree(payload, {"\u65e5.txt": "not in 1252"})
    result = sfxpack("build", "-o", package, "--stub", STUB, payload)
    assert result.returncode == 1
    assert package.read_bytes() == old
    assert entries_of(case_dir) == {"payload", "pkg.exe"}


def test_setup_program_must_be_in_the_package_unless_outside_is_allowed(case_dir):
    source = make_tree(case_dir / "payload", {"bin/Setup.exe": "x", "tool.exe": "x"})
    # Found letter case aside, with either separator, and with the ".exe"
    # that CreateProcess adds to a name without an extension.
    for setup in ("BIN\\SETUP.EXE /q", "bin/setup.exe", "tool", "./tool.exe"):
        build_package(case_dir / "pkg.exe", source, "--setup", setup)
    for setup in ("setup.exe", "bin", "tool.com", "..\\tool.exe", "C:\\Tools\\tool.exe"):
        result = sfxpack("build", "-o", case_dir / "no.exe", "--stub", STUB, "--setup", setup, source)
        assert result.returncode == 1 and "is not in the package" in result.stderr, setup
    # A program of the target system: a name alone, from its system folder,
    # or a full path. A path with folders is looked for below the run's
    # folder all the same, where it cannot be.
    for setup in ("msiexec.exe /i x.msi", "C:\\Tools\\tool.exe /q", "\\\\server\\share\\tool.exe"):
        build_package(case_dir / "outside.exe", source, "--setup", setup, "--setup-outside")
    for setup in ("..\\..\\windows\\system32\\cmd.exe", "bin\\other.exe", "C:tool.exe"):
        result = sfxpack("build", "-o", case_dir / "no.exe", "--stub", STUB, "--setup", setup, "--setup-outside",
                         source)
        assert result.returncode == 1 and "is not in the package, and the stub looks for a path with folders " \
            "below its working directory" in result.stderr, setup
    assert not (case_dir / "no.exe").exists()


def test_a_program_of_the_system_is_measured_under_its_system_folder(case_dir):
    # C:\Windows\System32\ and the setup command: no TEMP, no room kept
    # for the caller's arguments, which it never gets.
    source = make_tree(case_dir / "payload", {"x.msi": "x"})
    fits = "msiexec.exe /i x.msi " + "x" * (127 - 20 - 21)
    result = sfxpack("build", "-o", case_dir / "pkg.exe", "--stub", STUB, "--setup", fits, "--setup-outside",
                     source)
    assert result.returncode == 0 and result.stderr == "", result.stderr
    figures = sfxpack("test", case_dir / "pkg.exe").stdout
    assert "setup command line: 127 of 127 characters, a program of the system from the system folder " \
        "(C:\\Windows\\System32\\ assumed); the arguments the package is started with are not passed on" in figures
    result = sfxpack("build", "-o", case_dir / "pkg.exe", "--stub", STUB, "--setup", fits + "x", "--setup-outside",
                     source)
    assert result.returncode == 1
    assert "the setup program's command line would be 128 characters from the system folder " \
        "(C:\\Windows\\System32\\ assumed), past the 127 the stub allows" in result.stderr


# ---------------------------------------------------------------------------
# Real trees: every problem in one run, links, excludes, placement


def build_in(case_dir: Path, *args, env=None):
    return sfxpack("build", "-o", case_dir / "out.exe", "--stub", STUB, *args, env=env)


def problem_lines(result) -> list:
    """The problem lines of a failed build, its summary line checked."""
    lines = [line for line in result.stderr.splitlines() if not line.startswith("sfxpack: warning: ")]
    count = len(lines) - 1
    assert lines[-1] == f"sfxpack: {count} problem{'s' if count != 1 else ''}, no package written", result.stderr
    return lines[:-1]


def names_tree(payload: Path, outside: Path):
    make_tree(payload, {"ok.txt": "ok", "A.TXT": "1", "a.txt": "2", "a:b.txt": "x", "dir./x.txt": "x",
                        "dir./y.txt": "y", "src/aux.c": "x", "\u65e5.txt": "x", "d" * 200 + "/" + "f" * 60: "x"})


def links_tree(payload: Path, outside: Path):
    make_tree(payload, {"ok.txt": "ok"})
    make_tree(outside, {"b.txt": "b"})
    (payload / "to-folder").symlink_to(outside)
    (payload / "dangling").symlink_to(outside / "missing")
    os.mkfifo(payload / "pipe")


def loops_tree(payload: Path, outside: Path):
    links_tree(payload, outside)
    (payload / "dangling").unlink()
    (payload / "pipe").unlink()
    (payload / "sub").mkdir()
    (payload / "sub" / "up").symlink_to(payload)
    (payload / "sub" / "self").symlink_to(".")


# id, tree, arguments, the problems (file below the case folder, what is said)
PROBLEM_TREES = [
    ("names", names_tree, [], [
        ("payload/a:b.txt", "name holds ':', which Windows file names cannot"),
        # A folder's fault is said once, of the folder.
        ("payload/dir.", "\"dir.\" ends in '.', which Windows drops from file names"),
        ("payload/src/aux.c", "\"aux.c\" names a device on Windows, not a file"),
        ("payload/\u65e5.txt", "name \"\u65e5.txt\" cannot be written in code page 1252"),
        ("payload/" + "d" * 200 + "/" + "f" * 60, "name is 261 bytes, the package format allows 260"),
        ("payload/a.txt", "goes to the same place in the package as {case}/payload/A.TXT"),
    ]),
    ("links", links_tree, [], [
        ("payload/dangling", "is a link to {case}/outside/missing, which does not exist"),
        ("payload/pipe", "is not a regular file (a device, a pipe or a socket)"),
        ("payload/to-folder", "is a link to a folder; --follow-links follows links to folders"),
    ]),
    ("loops", loops_tree, ["--follow-links"], [
        ("payload/sub/self", "is a link to {case}/payload/sub, a folder that holds the link"),
        ("payload/sub/up", "is a link to {case}/payload, a folder that holds the link"),
    ]),
    # The texts and the command's own checks are counted with the tree's.
    ("texts-and-tree", names_tree, ["--password", "p" * 40, "--product", "\u65e5", "--setup", "SETUP.EXE",
                                    "--exclude", "a*.*", "--exclude", "dir./", "--exclude", "src", "--exclude", "d*"], [
        ("--password", "password is 40 bytes in code page 1252"),
        ("--product", "product name \"\u65e5\" has a character that code page 1252 cannot hold"),
        ("payload/\u65e5.txt", "name \"\u65e5.txt\" cannot be written in code page 1252"),
        ("--setup", "\"SETUP.EXE\" is not in the package"),
    ]),
]


@pytest.mark.parametrize("make,args,expected", [c[1:] for c in PROBLEM_TREES], ids=[c[0] for c in PROBLEM_TREES])
def test_every_problem_of_a_tree_in_one_run(case_dir, make, args, expected):
    make(case_dir / "payload", case_dir / "outside")
    before = entries_of(case_dir)
    result = build_in(case_dir, *args, case_dir / "payload")
    assert result.returncode == 1
    lines = problem_lines(result)
    wanted = []
    for subject, message in expected:
        subject = subject if subject.startswith("--") else f"{case_dir}/{subject}"
        wanted.append(f"sfxpack: {subject}: {message.format(case=case_dir)}")
    assert len(lines) == len(wanted), result.stderr
    for want in wanted:
        assert sum(line.startswith(want) for line in lines) == 1, (want, result.stderr)
    assert entries_of(case_dir) == before


def test_files_that_cannot_be_read_are_problems_of_the_same_run():
    # As root every file can be read: the build runs as nobody.
    nobody = pwd.getpwnam("nobody")
    base = Path(tempfile.mkdtemp(prefix="sfx-unreadable-"))
    try:
        payload = make_tree(base / "payload", {"ok.txt": "ok", "secret.txt": "s", "locked/x.txt": "x"})
        (payload / "secret.txt").chmod(0o000)
        (payload / "locked").chmod(0o000)
        stub = base / "sfxstub.exe"
        shutil.copy(STUB, stub)
        for path in [base, *base.rglob("*")]:
            os.lchown(path, nobody.pw_uid, nobody.pw_gid)
        base.chmod(0o755)

        def as_nobody():
            os.setgid(nobody.pw_gid)
            os.setuid(nobody.pw_uid)
        result = subprocess.run([str(DIST / "sfxpack"), "build", "-o", str(base / "out.exe"), "--stub", str(stub),
                                 str(payload)], capture_output=True, text=True, preexec_fn=as_nobody)
        assert result.returncode == 1
        lines = problem_lines(result)
        assert lines == [f"sfxpack: {payload}/locked: cannot read the folder: Permission denied",
                         f"sfxpack: {payload}/secret.txt: cannot read: Permission denied"], result.stderr
        assert not (base / "out.exe").exists()
    finally:
        (base / "payload" / "locked").chmod(0o755)
        shutil.rmtree(base, ignore_errors=True)


def test_follow_links_takes_the_linked_folders_files(case_dir):
    links_tree(case_dir / "payload", case_dir / "outside")
    (case_dir / "payload" / "dangling").unlink()
    (case_dir / "payload" / "pipe").unlink()
    (case_dir / "payload" / "to-file").symlink_to(case_dir / "outside" / "b.txt")
    package = build_package(case_dir / "pkg.exe", case_dir / "payload", "--follow-links")
    assert [s["name"] for s in listing(package)["segments"]] == ["ok.txt", "to-file", "to-folder\\b.txt"]


def test_empty_folders_are_named_once_in_one_warning(case_dir):
    payload = make_tree(case_dir / "payload", {"a.txt": "a", "empty/": None, "deep/er/": None, "deep/est/": None,
                                               "full/b.txt": "b", "full/none/": None, "junk/x.tmp": "x"})
    result = build_in(case_dir, "--exclude", "*.tmp", payload)
    assert result.returncode == 0, result.stderr
    # The outermost empty folder of each branch; one that only the excludes
    # emptied is no surprise, and not named.
    assert result.stderr.splitlines() == [
        f"sfxpack: warning: 3 empty folders are left out, as a package holds files only: {payload}/deep, "
        f"{payload}/empty, {payload}/full/none"]
    assert [s["name"] for s in listing(case_dir / "out.exe")["segments"]] == ["a.txt", "full\\b.txt"]


EXCLUDE_TREE = {"a.txt": "", "a.TMP": "", "keep.log": "", "build/out.o": "", "src/build/gen.c": "",
                "src/main.c": "", "src/main.pyc": "", "docs/readme.txt": "", "docs/sub/deep.txt": "",
                "Cache/x.bin": "", "logs/2024/app.log": ""}


@pytest.mark.parametrize("patterns,left_out", [
    (["*.tmp"], set()),                                       # names as written, letter case too
    (["*.TMP"], {"a.TMP"}),
    (["build/"], {"build/out.o", "src/build/gen.c"}),         # a folder at any depth
    (["/build"], {"build/out.o"}),                            # anchored at the top
    (["docs/*.txt"], {"docs/readme.txt"}),                    # '*' stays in one name
    (["**/*.pyc", "Cache"], {"src/main.pyc", "Cache/x.bin"}),  # repeated, a name at any depth
    (["logs/**"], {"logs/2024/app.log"}),
    (["keep.log/"], set()),                                   # folders only: the file stays
    (["src\\*.c"], {"src/main.c"}),                          # a backslash separates too
])
def test_excludes_match_the_path_inside_the_package(case_dir, patterns, left_out):
    payload = make_tree(case_dir / "payload", EXCLUDE_TREE)
    args = [arg for pattern in patterns for arg in ("--exclude", pattern)]
    package = build_package(case_dir / "pkg.exe", payload, *args)
    names = {s["name"].replace("\\", "/") for s in listing(package)["segments"]}
    assert names == set(EXCLUDE_TREE) - left_out


@pytest.mark.parametrize("args,names", [
    # DEST with either separator, empty parts passed over; "/" is the top.
    (["--add", "one/x.txt", "bin\\sub"], ["bin\\sub\\x.txt"]),
    (["--add", "one", "a//b/"], ["a\\b\\x.txt", "a\\b\\y\\z.txt"]),
    (["--add", "one", "/"], ["x.txt", "y\\z.txt"]),
    # Positional inputs keep their meaning beside --add.
    (["two", "--add", "one/y", "lib"], ["lib\\z.txt", "w.txt"]),
    # Excludes see the placed path.
    (["--add", "one", "tools", "--exclude", "tools/y/"], ["tools\\x.txt"]),
    (["--add", "one", "tools", "two", "--exclude", "/tools"], ["w.txt"]),
])
def test_add_places_a_file_or_a_tree_at_a_folder_of_the_package(case_dir, args, names):
    make_tree(case_dir, {"one/x.txt": "x", "one/y/z.txt": "z", "two/w.txt": "w"})
    package = case_dir / "pkg.exe"
    sfxpack("build", "-o", package, "--stub", STUB, *args, cwd=case_dir, check=True)
    assert [s["name"] for s in listing(package)["segments"]] == names


# ---------------------------------------------------------------------------
# Where the output goes


def make_output_target(case_dir: Path, kind: str) -> Path:
    target = case_dir / "target"
    if kind == "fifo":
        os.mkfifo(target)
    elif kind == "device":
        try:
            os.mknod(target, 0o600 | stat.S_IFCHR, os.makedev(1, 3))  # a /dev/null of its own
        except PermissionError:
            pytest.skip("mknod is not permitted here")
    elif kind == "symlink":
        (case_dir / "real.exe").write_bytes(b"the link's target")
        target.symlink_to(case_dir / "real.exe")
    elif kind == "folder":
        target.mkdir()
    elif kind == "stub":
        shutil.copy(STUB, target)
    return target


@pytest.mark.parametrize("kind,message", [
    ("fifo", "is a FIFO; a package replaces only a regular file"),
    ("device", "is a character device; a package replaces only a regular file"),
    ("symlink", "is a symbolic link; a package replaces only a regular file"),
    ("folder", "is a folder; a package replaces only a regular file"),
    ("stub", "is the stub that the package is built from"),
])
def test_output_over_anything_but_a_regular_file_is_refused(case_dir, kind, message):
    target = make_output_target(case_dir, kind)
    stub = target if kind == "stub" else STUB
    payload = make_tree(case_dir / "payload", {"a.txt": "a"})
    before = {p.name: p.lstat() for p in case_dir.iterdir()}
    result = sfxpack("build", "-o", target, "--stub", stub, payload)
    assert result.returncode == 1
    assert problem_lines(result) == [f"sfxpack: {target}: {message}"]
    # Nothing there was touched, and nothing was added.
    after = {p.name: p.lstat() for p in case_dir.iterdir()}
    assert {name: (s.st_mode, s.st_ino, s.st_size, s.st_mtime_ns) for name, s in after.items()} == \
        {name: (s.st_mode, s.st_ino, s.st_size, s.st_mtime_ns) for name, s in before.items()}
    if kind == "symlink":
        assert (case_dir / "real.exe").read_bytes() == b"the link's target"
    if kind == "stub":
        assert target.read_bytes() == STUB.read_bytes()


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
    process = subprocess.Popen([str(DIST / "sfxpack"), "build", "--stub", str(STUB), "-j", "1", "--level", "12",
                                "-o", str(output), str(payload)], stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 120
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
    # -q: without the warnings that other systems' code pages cannot hold the names.
    result = build(case_dir, "-q", "-o", "pkg.exe", "--codepage", codepage, "in")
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
    archive = "its archive would be 2147483786 bytes, stored; the package format allows 2147483647"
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
# Times: --mtime takes what SOURCE_DATE_EPOCH takes


@pytest.mark.parametrize("value,stored", [
    ("0", "1980-01-01 00:00:00"),             # before 1980: its first moment
    ("4354819199", "2107-12-31 23:59:58"),    # the last second, in two-second steps
    ("1600000000", MTIME_TEXT),
    ("-1", None), ("+5", None), (" 5", None), ("1e9", None), ("4354819200", None), ("9" * 30, None),
    ("yesterday", None),
])
def test_mtime_and_source_date_epoch_take_the_same(case_dir, value, stored):
    payload = make_tree(case_dir / "payload", {"a.txt": "a"})
    by_option = sfxpack("build", "-o", case_dir / "a.exe", "--stub", STUB, "--mtime", value,
                        payload)
    by_environment = sfxpack("build", "-o", case_dir / "b.exe", "--stub", STUB, payload,
                             env={"SOURCE_DATE_EPOCH": value})
    if stored is None:
        message = f'"{value}" is not a number of seconds from 0 to 4354819199 (1970 to the end of 2107)'
        assert by_option.returncode == by_environment.returncode == 2
        assert by_option.stderr == f"sfxpack: --mtime: {message}\n"
        assert by_environment.stderr == f"sfxpack: SOURCE_DATE_EPOCH: {message}\n"
        return
    assert by_option.returncode == by_environment.returncode == 0, (by_option.stderr, by_environment.stderr)
    assert listing(case_dir / "a.exe")["segments"][0]["date_time"] == stored
    assert (case_dir / "a.exe").read_bytes() == (case_dir / "b.exe").read_bytes()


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
    (["--include", "*.txt"], ["a.txt", "sub\\b.txt", "sub\\deep\\d.txt"]),
    (["--include", "sub/*", "--include", "*.bak"], ["c.bak", "sub\\b.txt", "sub\\deep\\d.txt"]),
    (["--include", "*.txt", "--exclude", "sub/"], ["a.txt"]),
    # A folder that matches takes everything in it, as it does for --exclude.
    (["--include", "sub/"], ["sub\\b.txt", "sub\\deep\\d.txt"]),
    (["--include", "/sub/"], ["sub\\b.txt", "sub\\deep\\d.txt"]),
    (["--include", "deep"], ["sub\\deep\\d.txt"]),
    (["--include", "/deep/"], None),
])
def test_include_takes_only_the_files_it_matches(case_dir, args, names):
    make_tree(case_dir, {"in/a.txt": "a", "in/sub/b.txt": "b", "in/sub/deep/d.txt": "d", "in/c.bak": "c"})
    result = build(case_dir, "-o", "pkg.exe", *args, "in")
    if names is None:
        # Nothing matched: the message says that the includes took nothing.
        assert result.returncode == 1
        assert lines(result) == ["sfxpack: in: no files to pack: no file matches --include '/deep/'",
                                 "sfxpack: 1 problem, no package written"]
        return
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""  # a folder that the includes emptied is no empty folder
    assert segments(case_dir / "pkg.exe") == names
