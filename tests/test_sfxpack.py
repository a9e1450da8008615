"""sfxpack: build, list, test and extract of real trees and packages, every
build error with its message and exit code, byte-identical builds, and the
Windows build under Wine giving the same bytes as the Linux build."""
import json
import os
import struct
import subprocess
import zlib
from pathlib import Path

import pytest

from conftest import DIST, build_package, make_tree, run_stub, sfxpack, wine_run, winpath
from kits import rawpkg
from kits.extractkit import rename_entry, zip_entries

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
    assert info["data_offset"] == (DIST / "sfxstub.exe").stat().st_size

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

    out = case_dir / "out"
    extracted = sfxpack("extract", package, "-d", out)
    assert extracted.returncode == 0, extracted.stderr
    assert read_tree(out) == expected
    # Every file carries the segment's time (taken as local time).
    stamp = (out / next(iter(tree))).stat().st_mtime
    assert all((out / name).stat().st_mtime == stamp for name in tree)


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
    sfxpack("build", "-o", package, "--stub", DIST / "sfxstub.exe", *args, source, env=env, check=True)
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
    ("sfxpack", ["--codepage", "1252"], 1252, "option", JAPANESE_AS_1252),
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
    assert read_tree(out) == {name: b"nihongo"}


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
    sfxpack("build", "-o", c, "--stub", DIST / "sfxstub.exe", "--product", "P", second,
            env={"SOURCE_DATE_EPOCH": str(MTIME)}, check=True)
    assert a.read_bytes() == b.read_bytes() == c.read_bytes()


def test_windows_build_under_wine_gives_the_same_bytes(case_dir):
    # sfxpack.exe finds sfxstub.exe beside itself, as the Linux build does.
    latin = make_tree(case_dir / "latin", TREE_1252)
    japanese = make_tree(case_dir / "japanese", TREE_932)
    common = ["--mtime", MTIME, "--product", "Wine", "--setup", "setup.exe", "--source-root", "SRC\\"]
    for source, codepage in ((latin, "1252"), (japanese, "932")):
        linux = case_dir / f"linux-{codepage}.exe"
        windows = case_dir / f"windows-{codepage}.exe"
        sfxpack("build", "-o", linux, "--codepage", codepage, *common, source, check=True)
        run = wine_run(DIST / "sfxpack.exe", "build", "-o", winpath(windows), "--codepage", codepage, *common,
                       winpath(source))
        assert run.returncode == 0, run.stderr
        assert windows.read_bytes() == linux.read_bytes(), codepage
        checked = wine_run(DIST / "sfxpack.exe", "test", winpath(windows))  # the code page from the record
        assert checked.returncode == 0, checked.stderr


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
]


@pytest.mark.parametrize("tree,extra,inputs,code,message", [c[1:] for c in ERROR_CASES],
                         ids=[c[0] for c in ERROR_CASES])
def test_build_errors(case_dir, tree, extra, inputs, code, message):
    payload = case_dir / "payload"
    make_tree(payload, {name: content or "" for name, content in tree.items()})
    sources = [payload / i for i in inputs] if inputs else [payload]
    before = entries_of(case_dir)
    result = sfxpack("build", "-o", case_dir / "out.exe", "--stub", DIST / "sfxstub.exe", *extra, *sources)
    assert result.returncode == code, result.stderr
    assert message in result.stderr
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1 and lines[0].startswith("sfxpack: ")
    assert entries_of(case_dir) == before  # no output, no temporary file


def test_link_to_a_folder_is_refused_not_skipped(case_dir):
    payload = make_tree(case_dir / "payload", {"a.txt": "a"})
    make_tree(case_dir / "elsewhere", {"b.txt": "b"})
    (payload / "linked").symlink_to(case_dir / "elsewhere")
    result = sfxpack("build", "-o", case_dir / "out.exe", "--stub", DIST / "sfxstub.exe", payload)
    assert result.returncode == 1 and "linked: is a link to a folder" in result.stderr
    assert not (case_dir / "out.exe").exists()


def test_file_of_2_gib_is_refused(case_dir):
    payload = make_tree(case_dir / "payload", {"small.txt": "x"})
    with open(payload / "huge.bin", "wb") as huge:
        huge.truncate(2 << 30)  # sparse
    result = sfxpack("build", "-o", case_dir / "out.exe", "--stub", DIST / "sfxstub.exe", payload)
    assert result.returncode == 1
    assert "huge.bin: is 2147483648 bytes; the package format takes files under 2 GiB" in result.stderr
    assert not (case_dir / "out.exe").exists()


def stub_variants(case_dir: Path) -> dict:
    stub = (DIST / "sfxstub.exe").read_bytes()
    package = build_package(case_dir / "package.exe", make_tree(case_dir / "p", {"a": "a"}))
    at = rawpkg.find_descriptor(stub)
    filled = bytearray(stub)
    filled[at] = 1
    optional = struct.unpack_from("<I", stub, 0x3C)[0] + 24
    signed = bytearray(stub)
    struct.pack_into("<II", signed, optional + 96 + 4 * 8, len(stub), 8)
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


@pytest.mark.parametrize("where", ["inside-input-folder", "same-as-input-file"])
def test_output_that_is_an_input_is_refused(case_dir, where):
    payload = make_tree(case_dir / "payload", {"a.txt": "a"})
    output = payload / "pkg.exe" if where == "inside-input-folder" else payload / "a.txt"
    inputs = [payload] if where == "inside-input-folder" else [payload / "a.txt"]
    result = sfxpack("build", "-o", output, "--stub", DIST / "sfxstub.exe", *inputs)
    assert result.returncode == 1 and "the output is also an input" in result.stderr
    assert read_tree(payload) == {"a.txt": b"a"}


def test_failed_rebuild_keeps_the_old_package(case_dir):
    payload = make_tree(case_dir / "payload", {"a.txt": "a"})
    package = build_package(case_dir / "pkg.exe", payload)
    old = package.read_bytes()
    make_tree(payload, {"\u65e5.txt": "not in 1252"})
    result = sfxpack("build", "-o", package, "--stub", DIST / "sfxstub.exe", payload)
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
    version = sfxpack("--version")
    assert version.returncode == 0 and version.stdout.startswith("sfxpack ")
    assert sfxpack().returncode == 2
    assert sfxpack("list").returncode == 2
    for unknown in (["frobnicate"], ["help", "frobnicate"], ["frobnicate", "--help"]):
        result = sfxpack(*unknown)
        assert result.returncode == 2
        assert result.stderr == "sfxpack: unknown subcommand 'frobnicate' (see sfxpack --help)\n"


# ---------------------------------------------------------------------------
# Reading packages made by other writers, and hostile ones


def hand_made(case_dir: Path, segments, **overrides) -> Path:
    return rawpkg.make_package(DIST / "sfxstub.exe", case_dir / "hand.exe", segments, **overrides)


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
]


@pytest.mark.parametrize("segments,overrides,message", [c[1:] for c in BAD_PACKAGES],
                         ids=[c[0] for c in BAD_PACKAGES])
def test_test_names_the_first_bad_segment(case_dir, segments, overrides, message):
    package = hand_made(case_dir, segments, **overrides)
    result = sfxpack("test", package)
    assert result.returncode == 1
    assert message in result.stderr
    assert result.stderr.startswith(f"sfxpack: {package}: ")
    assert result.stdout == ""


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


def _plant_nothing(out, outside):
    pass


@pytest.mark.parametrize("plant, options, segments, message, result", [
    # A link below -d is never written through, on the way or at the end.
    (_plant_folder_link, [], 1, "out/SUB: is a symbolic link, which extract does not follow", None),
    (_plant_folder_link, ["--overwrite"], 1, "out/SUB: is a symbolic link, which extract does not follow", None),
    (_plant_file_link, [], 1, "out/SUB/A.TXT: exists (--overwrite replaces it)", None),
    (_plant_file_link, ["--overwrite"], 1, None, "new"),
    (_plant_hard_link, ["--overwrite"], 1, None, "new"),
    # A file that is there already stays unless --overwrite is given.
    (_plant_file, [], 1, "out/SUB/A.TXT: exists (--overwrite replaces it)", "old"),
    (_plant_file, ["--overwrite"], 1, None, "new"),
    # A name that the package holds twice is no file that was there: the
    # later one wins, as in the stub.
    (_plant_nothing, [], 2, None, "new"),
], ids=["folder-link", "folder-link-overwrite", "file-link", "file-link-overwrite", "hard-link-overwrite",
        "existing-file", "existing-file-overwrite", "twice-in-the-package"])
def test_extract_never_writes_through_what_the_folder_holds(case_dir, plant, options, segments, message, result):
    archives = [rawpkg.segment(b"SUB\\A.TXT", rawpkg.zip_one("A.TXT", b"old-in-package"))] * (segments - 1)
    package = hand_made(case_dir, archives + [rawpkg.segment(b"SUB\\A.TXT", rawpkg.zip_one("A.TXT", b"new"))])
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


def test_list_reports_a_damaged_archive_and_fails(case_dir):
    package = hand_made(case_dir, [rawpkg.segment(b"a.txt", good_zip()),
                                   rawpkg.segment(b"b.txt", b"not a zip archive")])
    result = sfxpack("list", "--json", package)
    assert result.returncode == 1
    assert "segment 2 (b.txt)" in result.stderr
    segments = json.loads(result.stdout)["segments"]
    assert segments[0]["entries"] == 1 and "error" in segments[1]


def test_list_and_test_refuse_what_is_no_package(case_dir):
    for path, message in ((DIST / "sfxstub.exe", "still the empty placeholder"),
                          (case_dir / "missing.exe", "cannot open")):
        for command in ("list", "test"):
            result = sfxpack(command, path)
            assert result.returncode == 1 and message in result.stderr
