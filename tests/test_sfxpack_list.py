"""sfxpack list, and what the three readers (list, test, extract) share:
the code page that a package records or the option gives, standard input
and standard output, what is no package at all."""
import json
import subprocess
from pathlib import Path

import pytest

from conftest import DIST, STUB, build_package, make_tree, sfxpack
from kits import rawpkg
from kits.extractkit import rename_entry, zip_entries
from kits.sfxpackkit import good_zip, hand_made, listing, read_tree

# None of these starts a Windows program.
pytestmark = pytest.mark.wine_free


# ---------------------------------------------------------------------------
# What list shows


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


def test_list_reads_names_flagged_utf8(case_dir):
    # Another writer's archive with its entry name in UTF-8 (bit 11): shown
    # as UTF-8, not read in the code page.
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


# ---------------------------------------------------------------------------
# Standard input and output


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
