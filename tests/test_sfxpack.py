"""sfxpack: build, list, test and extract of real trees and packages, every
build error with its message and exit code, byte-identical builds, and the
Windows build under Wine giving the same bytes as the Linux build."""
import json
import os
import pwd
import shutil
import stat
import struct
import subprocess
import tempfile
import zlib
from pathlib import Path

import pytest

from conftest import SFXPACK_EXE, STUB, DIST, build_package, files_below, make_tree, read_log, run_stub, sfxpack, wine_run, winpath
from kits import rawpkg
from kits.extractkit import rename_entry, zip_entries
from kits.handoffkit import read_record, recorder_bytes
from kits.versioninfo import version_tables
from test_reproducible import PE_CHECKSUM, pe_checksum

# Most of these tests start no Windows program; those that do say so.
pytestmark = pytest.mark.wine_free

MTIME = 1600000000  # 2020-09-13 12:26:40 UTC
MTIME_TEXT = "2020-09-13 12:26:40"

# A tree with nested folders, an empty file, a file of exactly two copy
# blocks, a file that deflates, names with characters of code page 1252.
TREE_1252 = {
    "setup.exe": b"MZ not really a program",
    "empty.txt": b"",
    "blocks.bin": bytes(range(256)) * 64,  # 16384 bytes
    "readme.txt": "deflates well\r\n" * 2000,
    "docs/caf\u00e9.txt": "caf\u00e9 na\u00efve",
    "docs/deep/er/\u20ac-price.txt": "80 EUR",
    "Z-last/A-first.txt": "sorted by bytes",
}

# Names in code page 932; U+30BD and U+8868 end in the byte 0x5C, which the
# stub must not take for a backslash.
TREE_932 = {
    "setup.exe": b"MZ not really a program",
    "\u65e5\u672c\u8a9e.txt": "nihongo",
    "\u8868\u793a/\u30bd\u30d5\u30c8.txt": "sofuto",
    "\u8868/\u8868.dat": bytes(300),
    "\uff71\uff72.txt": "half-width kana",
}


def read_tree(root: Path) -> dict:
    return {str(p.relative_to(root)).replace(os.sep, "/"): p.read_bytes()
            for p in sorted(root.rglob("*")) if p.is_file()}


def as_bytes(tree: dict) -> dict:
    return {name: content.encode() if isinstance(content, str) else content for name, content in tree.items()}


def listing(package: Path, *args) -> dict:
    result = sfxpack("list", "--json", package, *args)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def entries_of(case_dir: Path) -> set:
    return {p.name for p in case_dir.iterdir()}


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


@pytest.mark.wine_free(False)
def test_stub_extracts_what_sfxpack_extract_does(case_dir):
    # No setup command: the stub leaves the files in its working directory.
    source = make_tree(case_dir / "payload", TREE_1252)
    package = build_package(case_dir / "pkg.exe", source, "--source-root", "C:\\BUILD\\", "--mtime", MTIME)
    run = run_stub(package, "-s")
    assert run.exit_code == 0, run.stdout
    assert sfxpack("extract", package, "-d", case_dir / "out").returncode == 0
    assert read_tree(run.temp) == read_tree(case_dir / "out") == as_bytes(TREE_1252)


def test_list_text_shows_whether_a_password_is_set_never_the_password(case_dir):
    source = make_tree(case_dir / "payload", {"a.txt": "a"})
    secret = "Sesame-4711"
    package = build_package(case_dir / "pkg.exe", source, "--password", secret, "--product", "Locked")
    text = sfxpack("list", package)
    data = sfxpack("list", "--json", package)
    assert text.returncode == 0 and data.returncode == 0
    assert "password:      set" in text.stdout
    assert json.loads(data.stdout)["password_set"] is True
    for output in (text.stdout, text.stderr, data.stdout, data.stderr):
        assert secret not in output
    # The stored field is scrambled, not plain.
    assert secret.encode() not in package.read_bytes()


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


def test_inputs_files_and_folders_and_level_zero(case_dir):
    make_tree(case_dir / "one", {"sub/x.txt": "x" * 1000})
    make_tree(case_dir / "two", {"y.txt": "y" * 1000})
    single = make_tree(case_dir / "loose", {"z.txt": "z" * 1000}) / "z.txt"
    package = build_package(case_dir / "pkg.exe", [case_dir / "one", case_dir / "two", single], "--level", "0")
    info = listing(package)
    assert [s["name"] for s in info["segments"]] == ["sub\\x.txt", "y.txt", "z.txt"]
    assert {s["method"] for s in info["segments"]} == {"stored"}


# ---------------------------------------------------------------------------
# The code page the package records

JAPANESE = "\u65e5\u672c\u8a9e.txt"  # 93 FA 96 7B 8C EA: each byte a character of code page 1252 too
JAPANESE_AS_1252 = JAPANESE.encode("cp932").decode("cp1252")


def japanese_package(case_dir: Path, maker: str) -> Path:
    """One file named JAPANESE in code page 932: built by sfxpack, or by
    another writer whose archive records no code page (and may have a
    comment of its own)."""
    if maker == "sfxpack":
        return build_package(case_dir / "pkg.exe", make_tree(case_dir / "payload", {JAPANESE: "nihongo"}),
                             "--codepage", "932")
    comment = b"made by hand" if maker == "other-with-comment" else b""
    name = JAPANESE.encode("cp932")
    archive = rename_entry(zip_entries([("XXXXXX.txt", b"nihongo")], comment=comment), b"XXXXXX.txt", name)
    return hand_made(case_dir, [rawpkg.segment(name, archive)])


@pytest.mark.parametrize("maker,args,codepage,source,name", [
    ("sfxpack", [], 932, "package", JAPANESE),
    ("sfxpack", ["--codepage", "1252"], 1252, "option", JAPANESE),  # the UTF-8 name the archive carries
    ("other", [], 1252, "default", JAPANESE_AS_1252),
    ("other-with-comment", [], 1252, "default", JAPANESE_AS_1252),
    ("other", ["--codepage", "932"], 932, "option", JAPANESE),
], ids=["recorded", "option-overrides-record", "no-record", "other-comment", "option-without-record"])
def test_readers_go_by_the_recorded_code_page_unless_told(case_dir, maker, args, codepage, source, name):
    package = japanese_package(case_dir, maker)
    info = listing(package, *args)
    assert (info["codepage"], info["codepage_source"]) == (codepage, source)
    assert [(s["name"], s["entry_name"]) for s in info["segments"]] == [(name, name)]
    text = sfxpack("list", package, *args)
    assert f"code page:     {codepage} (" in text.stdout and name in text.stdout
    assert sfxpack("test", package, *args).returncode == 0
    out = case_dir / "out"
    extracted = sfxpack("extract", package, "-d", out, *args)
    assert extracted.returncode == 0, extracted.stderr
    # sfxpack's archives carry each name in UTF-8 too: extract writes that,
    # as the stub does on every locale, whatever code page it is told.
    assert read_tree(out) == {JAPANESE if maker == "sfxpack" else name: b"nihongo"}


def test_a_record_sfxpack_cannot_read_asks_for_the_option(case_dir):
    archive = zip_entries([("a.txt", b"a")], comment=b"codepage 65001")
    package = hand_made(case_dir, [rawpkg.segment(b"a.txt", archive)])
    for command in (["list"], ["test"], ["extract", "-d", case_dir / "out"]):
        refused = sfxpack(*command, package)
        assert refused.returncode == 1
        assert "records code page 65001" in refused.stderr and "give --codepage" in refused.stderr
        assert sfxpack(*command, package, "--codepage", "1252").returncode == 0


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
    for source, codepage in ((latin, "1252"), (japanese, "932")):
        linux = case_dir / f"linux-{codepage}.exe"
        windows = case_dir / f"windows-{codepage}.exe"
        sfxpack("build", "-o", linux, "--codepage", codepage, *common, source, "--add", extra, "x/y\\", check=True)
        run = wine_run(sfxpack_exe, "build", "-o", winpath(windows), "--codepage", codepage, *common,
                       winpath(source), "--add", winpath(extra), "x/y\\")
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
    ("bad-level", {"a": "a"}, ["--level", "10"], None, 2, "--level"),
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


def test_help_version_and_usage():
    helped = sfxpack("--help")
    assert helped.returncode == 0
    # "help" is the same as --help, for sfxpack and for each subcommand.
    assert sfxpack("help").stdout == helped.stdout
    for command in ("build", "list", "test", "extract", "run"):
        helped = sfxpack(command, "--help")
        assert helped.returncode == 0 and "Usage" in helped.stdout
        assert sfxpack("help", command).stdout == helped.stdout
    build_help = sfxpack("build", "--help").stdout
    for option in ("--add SRC DEST", "--exclude GLOB", "--follow-links", "--setup-outside", "--temp-length"):
        assert option in build_help, option
    assert "--temp-length" in sfxpack("test", "--help").stdout
    version = sfxpack("--version")
    assert version.returncode == 0 and version.stdout.startswith("sfxpack ")
    assert sfxpack().returncode == 2
    assert sfxpack("list").returncode == 2
    for unknown in (["frobnicate"], ["help", "frobnicate"], ["frobnicate", "--help"]):
        result = sfxpack(*unknown)
        assert result.returncode == 2
        assert result.stderr == "sfxpack: unknown subcommand 'frobnicate' (see sfxpack --help)\n"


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
# Failures that only installing would show, caught when the package is built

UNDER_49 = "under a TEMP of 49 characters"
UNDER_49_RUN = UNDER_49 + " (58 with the run's own folder)"
DEEP = "d" * 200 + "/" + "f" * 20  # 221 characters in the package, 270 under a TEMP of 49

# id, tree, arguments, exit code, the line (after "sfxpack: "), the subject
# and line that test gives for the same package (None: build refuses it)
INSTALL_CASES = [
    ("roomy", {"SETUP.EXE": "x"}, ["--setup", "SETUP.EXE"], 0, None, None),
    # 58 + 40 + 5: 103 of 127, fewer than 32 left for the caller's arguments.
    ("few-arguments-left", {"SETUP.EXE": "x"}, ["--setup", "SETUP.EXE " + "x" * 30], 0,
     f"warning: --setup: the setup program's command line takes 103 of its 127 characters {UNDER_49_RUN}, "
     "leaving 24 for the arguments the package is started with (-s takes 3)",
     "warning: {pkg}: the setup program's command line takes 103"),
    ("line-only-for-a-short-temp", {"SETUP.EXE": "x"}, ["--setup", "SETUP.EXE " + "x" * 70], 0,
     f"warning: --setup: the setup program's command line is 143 characters {UNDER_49_RUN}, past the 127 the "
     "stub allows before any argument the package is started with; it fits only under a TEMP of up to 33",
     "warning: {pkg}: the setup program's command line is 143 characters"),
    ("line-that-never-fits", {"SETUP.EXE": "x"}, ["--setup", "SETUP.EXE " + "x" * 101], 1,
     "--setup: the setup program's command line would be 128 characters even under the shortest TEMP (C:\\), "
     "past the 127 the stub allows", None),
    ("long-path", {DEEP: "x"}, [], 0,
     f"warning: {{src}}/{DEEP}: its path is 270 characters {UNDER_49}, past the 259 Windows allows; it fits "
     "under a TEMP of up to 38",
     f"warning: {{pkg}}: segment 1 ({DEEP.replace('/', chr(92))}): its path is 270 characters"),
    ("long-path-under-a-short-temp", {DEEP: "x"}, ["--temp-length", "38"], 0, None, None),
    # The run's own folder counts; a name shorter than the temporary
    # archive's is measured by the archive's: 9 + 3 + 240 + 12.
    ("path-that-never-fits", {"SETUP.EXE": "x", "e" * 239 + "/a.txt": "x"}, ["--setup", "SETUP.EXE"], 1,
     "{src}/" + "e" * 239 + "/a.txt: the path of its temporary archive (~ZV_CMPX.~~~) would be 264 characters "
     "even under the shortest TEMP (C:\\), past the 259 Windows allows", None),
]


@pytest.mark.parametrize("tree,args,code,line,tested", [c[1:] for c in INSTALL_CASES],
                         ids=[c[0] for c in INSTALL_CASES])
def test_install_time_limits_at_build_and_in_test(case_dir, tree, args, code, line, tested):
    source = make_tree(case_dir / "payload", tree)
    package = case_dir / "pkg.exe"
    built = sfxpack("build", "-o", package, "--stub", STUB, *args, source)
    assert built.returncode == code, built.stderr
    lines = built.stderr.splitlines()
    if line is None:
        assert lines == []
    else:
        assert lines[0] == "sfxpack: " + line.format(src=source)
        assert lines[1:] == ([] if code == 0 else ["sfxpack: 1 problem, no package written"])
    assert package.exists() == (code == 0)
    if code != 0:
        return
    temp_length = args[args.index("--temp-length") + 1] if "--temp-length" in args else "49"
    checked = sfxpack("test", "--temp-length", temp_length, package)
    assert checked.returncode == 0, checked.stderr
    if tested is None:
        assert checked.stderr == ""
    else:
        assert checked.stderr.startswith("sfxpack: " + tested.format(pkg=package)), checked.stderr


def test_test_gives_the_figures_and_fails_a_package_no_temp_can_hold(case_dir):
    source = make_tree(case_dir / "payload", {"SETUP.EXE": "x", "sub/" + "n" * 20: "x"})
    package = build_package(case_dir / "pkg.exe", source, "--setup", "SETUP.EXE /q")
    checked = sfxpack("test", package)
    assert checked.returncode == 0 and checked.stderr == ""
    assert checked.stdout.splitlines()[1:] == [
        f"setup command line: 75 of 127 characters {UNDER_49_RUN}; 52 left for the arguments the package is "
        "started with; fits under a TEMP of up to 101",
        f"longest path: 82 of 259 characters {UNDER_49_RUN}, segment 2 (sub\\{'n' * 20}); fits under a TEMP of "
        "up to 118"]
    # What sfxpack would not build, another writer may have: 12 + 250 + 1 + 12.
    name = b"e" * 250 + b"\\a.txt"
    hand = rawpkg.make_package(STUB, case_dir / "hand.exe",
                               [rawpkg.segment(b"SETUP.EXE", rawpkg.zip_one("SETUP.EXE", b"x")),
                                rawpkg.segment(name, rawpkg.zip_one("a.txt", b"a"))], setup=b"SETUP.EXE")
    failed = sfxpack("test", hand)
    assert failed.returncode == 1 and failed.stdout == ""
    assert failed.stderr.splitlines() == [
        f"sfxpack: {hand}: segment 2 ({'e' * 250}\\a.txt): the path of its temporary archive (~ZV_CMPX.~~~) would "
        "be 275 characters even under the shortest TEMP (C:\\), past the 259 Windows allows",
        "sfxpack: 1 problem, the package cannot be installed"]


def temp_of_known_length(case_dir: Path) -> tuple:
    """A TEMP folder and its length as the stub counts it: its Windows path
    and the closing backslash that the stub adds."""
    temp = case_dir / "temp"
    temp.mkdir()
    return temp, len(winpath(temp)) + 1


@pytest.mark.wine_free(False)
@pytest.mark.parametrize("over", [0, 1], ids=["at-the-edge", "one-past"])
def test_the_stub_runs_the_command_line_the_figures_allow_and_no_longer(case_dir, over):
    temp, temp_length = temp_of_known_length(case_dir)
    # Room for exactly " -s" under this TEMP, or one character less.
    tail = "x" * (127 - 3 - (temp_length + 9) - len("SETUP.EXE ") - len(" -sms") + over)
    source = make_tree(case_dir / "payload", {"SETUP.EXE": recorder_bytes()})
    package = build_package(case_dir / "pkg.exe", source, "--setup", "SETUP.EXE " + tail,
                            "--temp-length", temp_length)
    figures = sfxpack("test", "--temp-length", temp_length, package)
    assert f"; {3 - over} left for the arguments the package is started with;" in figures.stdout

    record_path = case_dir / "record.txt"
    run = run_stub(package, "-s", temp=winpath(temp), env={"SFXREC_FILE": winpath(record_path)})
    record = read_record(record_path)
    if over == 0:
        assert run.exit_code == 0 and record is not None
        assert len(record.cmdline) == 127 and record.cmdline.endswith(f"SETUP.EXE -s {tail} -sms")
    else:
        assert run.exit_code == 1603 and record is None
        assert read_log(case_dir / "SETUP.LOG") == ["WinExec failed: return=206"]


@pytest.mark.wine_free(False)
@pytest.mark.parametrize("over", [0, 1], ids=["at-the-edge", "one-past"])
def test_the_stub_extracts_the_longest_path_the_figures_allow_and_no_longer(case_dir, over):
    temp, temp_length = temp_of_known_length(case_dir)
    name = "d" * 100 + "/" + "e" * (259 - temp_length - 101 - 1 - 20 + over) + "/" + "f" * 20
    source = make_tree(case_dir / "payload", {name: "deep"})
    built = sfxpack("build", "-o", case_dir / "pkg.exe", "--stub", STUB,
                    "--temp-length", temp_length, source)
    assert built.returncode == 0
    if over == 0:
        assert built.stderr == ""
    else:
        assert f"its path is 260 characters under a TEMP of {temp_length} characters" in built.stderr

    run = run_stub(case_dir / "pkg.exe", "-s", temp=winpath(temp))
    if over == 0:
        assert run.exit_code == 0
        assert (temp / name).read_text() == "deep"
    else:
        # The stub refuses the segment's paths (EXTRACT_BAD_HEADER) and leaves nothing.
        assert run.exit_code == 1603
        assert read_log(case_dir / "SETUP.LOG") == ["Extract failed: return from extract=-7"]
        assert files_below(temp) == set()


def test_setup_program_must_be_in_the_package_unless_outside_is_allowed(case_dir):
    source = make_tree(case_dir / "payload", {"bin/Setup.exe": "x", "tool.exe": "x"})
    # Found letter case aside, with either separator, and with the ".exe"
    # that CreateProcess adds to a name without an extension.
    for setup in ("BIN\\SETUP.EXE /q", "bin/setup.exe", "tool", "./tool.exe"):
        build_package(case_dir / "pkg.exe", source, "--setup", setup)
    for setup in ("setup.exe", "bin", "tool.com", "..\\tool.exe"):
        result = sfxpack("build", "-o", case_dir / "no.exe", "--stub", STUB, "--setup", setup, source)
        assert result.returncode == 1 and "is not in the package" in result.stderr, setup
    build_package(case_dir / "outside.exe", source, "--setup", "msiexec.exe /i x.msi", "--setup-outside")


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


# ---------------------------------------------------------------------------
# Reading packages made by other writers, and hostile ones


def hand_made(case_dir: Path, segments, **overrides) -> Path:
    return rawpkg.make_package(STUB, case_dir / "hand.exe", segments, **overrides)


def test_packages_of_another_writer_pass_and_extract(case_dir):
    segments = [
        rawpkg.segment(b"SRC\\a.txt", rawpkg.zip_one("a.txt", b"alpha" * 100)),
        rawpkg.segment(b"SRC\\sub\\b.bin", rawpkg.zip_one("b.bin", b"\0" * 9000, method=0)),
    ]
    package = hand_made(case_dir, segments, source_root=b"SRC\\", product=b"Other")
    checked = sfxpack("test", package)
    assert checked.returncode == 0, checked.stderr
    out = case_dir / "out"
    assert sfxpack("extract", package, "-d", out).returncode == 0
    assert read_tree(out) == {"a.txt": b"alpha" * 100, "sub/b.bin": b"\0" * 9000}
    assert listing(package)["product"] == "Other"


def good_zip(name="a.txt", data=b"data"):
    return rawpkg.zip_one(name, data)


def corrupt_crc(archive: bytes) -> bytes:
    data = bytearray(archive)
    struct.pack_into("<I", data, 14, struct.unpack_from("<I", data, 14)[0] ^ 1)
    central = data.find(b"PK\x01\x02")
    struct.pack_into("<I", data, central + 16, struct.unpack_from("<I", data, central + 16)[0] ^ 1)
    return bytes(data)


def two_entries() -> bytes:
    import io
    import zipfile
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        archive.writestr("a.txt", "1")
        archive.writestr("b.txt", "2")
    return buffer.getvalue()


BAD_PACKAGES = [
    # id, segments, descriptor overrides, message part
    ("crc", [rawpkg.segment(b"ok.txt", good_zip("ok.txt")), rawpkg.segment(b"a.txt", corrupt_crc(good_zip()))],
     {}, "segment 2 (a.txt): "),
    ("two-entries", [rawpkg.segment(b"a.txt", two_entries())], {}, "segment 1 (a.txt): the archive holds 2 entries"),
    ("not-a-zip", [rawpkg.segment(b"a.txt", b"no zip here at all")], {}, "segment 1 (a.txt): "),
    ("entry-name-differs", [rawpkg.segment(b"a.txt", good_zip("other.txt"))], {},
     "the archive's entry is named \"other.txt\", not \"a.txt\""),
    ("name-length-261", [rawpkg.segment(b"a.txt", good_zip(), name_length=261)], {}, "name length 261"),
    ("archive-size-0", [rawpkg.segment(b"a.txt", good_zip(), archive_size=0)], {}, "archive size 0"),
    ("archive-past-end", [rawpkg.segment(b"a.txt", good_zip(), archive_size=100000)],
     {"package_size": 0}, "runs past the end of the file"),
    ("package-size", [rawpkg.segment(b"a.txt", good_zip())], {"package_size": 10 ** 8}, "corrupt"),
    ("total-blocks", [rawpkg.segment(b"a.txt", good_zip())], {"total_blocks": 5}, "counts 5 copy blocks"),
    ("no-segments", [rawpkg.segment(b"a.txt", good_zip())], {"segment_count": 0}, "lists 0 segments"),
    ("version", [rawpkg.segment(b"a.txt", good_zip())], {"version": 5}, "format version 5"),
    ("unterminated-product", [rawpkg.segment(b"a.txt", good_zip())], {"product": b"p" * 80},
     "the descriptor's product name has no terminator within its field"),
    ("short-directory", [rawpkg.segment(b"a.txt", good_zip())], {"source_root": b"ROOT\\"},
     "shorter than the source root"),
    ("escapes", [rawpkg.segment(b"..\\a.txt", good_zip())], {}, "outside the working directory"),
    ("other-root", [rawpkg.segment(b"ROOT\\a.txt", good_zip()), rawpkg.segment(b"TOOR\\a.txt", good_zip())],
     {"source_root": b"root\\"}, "segment 2 (TOOR\\a.txt): its directory part does not begin with the source root"),
    # What the builder never makes, because the stub would do otherwise
    # than list shows: overwrite, write another name, or one Windows changes.
    ("twice", [rawpkg.segment(b"SUB\\A.TXT", good_zip("A.TXT", b"1")), rawpkg.segment(b"SUB\\A.TXT", good_zip("A.TXT"))],
     {}, "segment 2 (SUB\\A.TXT): goes to the same place as segment 1 (SUB\\A.TXT) (Windows takes the two for one file)"),
    ("case-twice", [rawpkg.segment(b"SUB\\A.TXT", good_zip("A.TXT")), rawpkg.segment(b"sub\\a.txt", good_zip())],
     {}, "segment 2 (sub\\a.txt): goes to the same place as segment 1 (SUB\\A.TXT)"),
    ("file-and-folder", [rawpkg.segment(b"a", good_zip("a")), rawpkg.segment(b"A\\b.txt", good_zip("b.txt"))],
     {}, "segment 2 (A\\b.txt): its folder is the file of segment 1 (a)"),
    ("trailing-dot", [rawpkg.segment(b"a.txt.", good_zip("a.txt."))], {},
     "its part \"a.txt.\" ends in '.', which Windows drops from file names"),
    ("colon", [rawpkg.segment(b"sub\\a:b", good_zip("a:b"))], {},
     "its part \"a:b\" holds ':', which Windows file names cannot"),
    ("entry-in-a-folder", [rawpkg.segment(b"inner.txt", good_zip("sub\\inner.txt"))], {},
     "the archive's entry is named \"sub\\inner.txt\", not \"inner.txt\""),
    ("folder-entry", [rawpkg.segment(b"D\\SUB", rawpkg.zip_one("SUB", b"", method=0, attrs=0x10))], {},
     "segment 1 (D\\SUB): the archive's entry is a folder, not a file"),
    ("entry-flagged-utf8", [rawpkg.segment("café.txt".encode("cp1252"), good_zip("café.txt"))], {},
     "the archive's entry is named \"café.txt\" (flagged UTF-8; the stub writes \"cafÃ©.txt\"), not \"café.txt\""),
    ("entry-climbs", [rawpkg.segment(b"x", good_zip("../x"))], {},
     "the archive's entry \"../x\" climbs out of its folder, which the stub refuses"),
    ("entry-climbs-backslash", [rawpkg.segment(b"x", good_zip("..\\x"))], {},
     "the archive's entry \"..\\x\" climbs out of its folder, which the stub refuses"),
    ("entry-absolute", [rawpkg.segment(b"abs", good_zip("/abs"))], {},
     "the archive's entry \"/abs\" is absolute, which the stub refuses"),
    # What shows that the file changed after the build.
    ("reserved", [rawpkg.segment(b"a.txt", good_zip())], {"reserved": 7}, "the descriptor's reserved field holds 7, not 0"),
    ("checksum", [rawpkg.segment(b"a.txt", good_zip())], {"checksum": False}, "the PE checksum is "),
    ("tail", [rawpkg.segment(b"a.txt", good_zip())], {"tail": b"xyz"}, " bytes, the package and its signature make "),
]


@pytest.mark.parametrize("segments,overrides,message", [c[1:] for c in BAD_PACKAGES],
                         ids=[c[0] for c in BAD_PACKAGES])
def test_test_and_extract_refuse_alike(case_dir, segments, overrides, message):
    # One rule: what test fails, extract writes nothing of, not even the
    # segments before the bad one.
    package = hand_made(case_dir, segments, **overrides)
    result = sfxpack("test", package)
    assert result.returncode == 1
    assert message in result.stderr
    assert result.stderr.startswith(f"sfxpack: {package}: ")
    assert result.stdout == ""
    out = case_dir / "out"
    extracted = sfxpack("extract", package, "-d", out)
    assert (extracted.returncode, extracted.stderr) == (1, result.stderr)
    assert not out.exists() or list(out.iterdir()) == []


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


def test_test_finds_a_changed_stub(case_dir):
    # One bit of the stub's code, or of its checksum field, and test fails.
    package = build_package(case_dir / "pkg.exe", make_tree(case_dir / "in", {"a.txt": "a"}))
    good = package.read_bytes()
    checked = sfxpack("test", package)
    assert checked.stdout.startswith(f"{package}: OK, 1 segment, ")
    assert ", 1 copy block, " in sfxpack("list", package).stdout
    field = rawpkg.pe_header_offset(good) + rawpkg.PE_CHECKSUM
    for offset in (0x400 + 100, field):
        bad = bytearray(good)
        bad[offset] ^= 0x10
        package.write_bytes(bytes(bad))
        for command in (["test"], ["extract", "-d", case_dir / "out"]):
            result = sfxpack(*command, package)
            assert result.returncode == 1 and "the file was changed after it was built" in result.stderr
        assert not (case_dir / "out").exists() or list((case_dir / "out").iterdir()) == []


def test_readers_report_what_standard_output_did_not_take(case_dir):
    package = build_package(case_dir / "pkg.exe", make_tree(case_dir / "in", {"a.txt": "a"}))
    for command in (["list"], ["list", "--json"], ["test"], ["extract", "-d", case_dir / "out"]):
        with open("/dev/full", "w") as full:
            result = subprocess.run([DIST / "sfxpack", *command, package], stdout=full, stderr=subprocess.PIPE,
                                    text=True)
        assert result.returncode == 1, command
        assert result.stderr == "sfxpack: standard output: cannot write: No space left on device\n"


def test_readers_take_standard_input_and_extract_a_selection(case_dir):
    package = build_package(case_dir / "pkg.exe",
                            make_tree(case_dir / "in", {"a.txt": "a", "doc/x.txt": "x", "doc/sub/y.txt": "y"}))
    for command in (["list", "--json"], ["test"]):
        piped = subprocess.run([DIST / "sfxpack", *command, "-"], stdin=package.open("rb"), capture_output=True)
        assert piped.returncode == 0, piped.stderr
        assert piped.stdout.replace(b"standard input", str(package).encode()) == sfxpack(*command, package).stdout.encode()
    out = case_dir / "out"
    extracted = sfxpack("extract", package, "-d", out, "DOC/sub", "a.txt")
    assert (extracted.returncode, extracted.stdout) == (0, f"2 files extracted to {out}\n")
    assert read_tree(out) == {"a.txt": b"a", "doc/sub/y.txt": b"y"}
    missing = sfxpack("extract", package, "-d", case_dir / "none", "doc/nothing")
    assert missing.returncode == 1 and missing.stderr == f"sfxpack: {package}: doc/nothing: no such file or folder in the package\n"
    assert not (case_dir / "none").exists()


def test_list_reads_names_flagged_utf8(case_dir):
    # Another writer's archive with its entry name in UTF-8 (bit 11): shown
    # as UTF-8, not read in the code page, as the stub writes it.
    package = hand_made(case_dir, [rawpkg.segment("café.txt".encode("utf-8"), good_zip("café.txt"))])
    segment = listing(package)["segments"][0]
    assert (segment["name"], segment["entry_name"]) == ("café.txt", "café.txt")


def test_list_reports_a_damaged_archive_and_fails(case_dir):
    package = hand_made(case_dir, [rawpkg.segment(b"a.txt", good_zip()),
                                   rawpkg.segment(b"b.txt", b"not a zip archive")])
    result = sfxpack("list", "--json", package)
    assert result.returncode == 1
    assert "segment 2 (b.txt)" in result.stderr
    segments = json.loads(result.stdout)["segments"]
    assert segments[0]["entries"] == 1 and "error" in segments[1]


def test_list_and_test_refuse_what_is_no_package(case_dir):
    for path, message in ((STUB, "still the empty placeholder"),
                          (case_dir / "missing.exe", "cannot open")):
        for command in ("list", "test"):
            result = sfxpack(command, path)
            assert result.returncode == 1 and message in result.stderr
