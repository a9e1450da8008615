"""Double-byte names under code page 932 (LC_ALL=ja_JP.SJIS makes it Wine's
ANSI code page): the path helpers' own cases, and real packages whose
names and TEMP hold characters with a trail byte of 0x5C (the backslash) or
of a lower-case letter."""
import pytest

from conftest import ARCH, build_package, files_below, make_tree, run_stub, sfxpack, wine_run, winpath
from kits import rawpkg
from kits.extractkit import make, rename_entry
from kits.handoffkit import make_setup_package, read_record, short_temp  # noqa: F401

SJIS = {"LC_ALL": "ja_JP.SJIS"}

SOFT = "ソフト"  # 83 5C 83 74 83 67: the first trail byte is a backslash
HYO = "表"  # 95 5C
TSU = "ツ"  # 83 63: the trail byte is a lower-case "c"


def test_trail_bytes_are_not_5c():
    assert SOFT.encode("cp932")[1:2] == b"\\" and HYO.encode("cp932")[1:2] == b"\\"
    assert TSU.encode("cp932")[1:2] == b"c"


def test_path_helpers_under_code_page_932():
    exe = ARCH.tree / "stub" / "stub_extract_Paths_test.exe"
    result = wine_run(exe, "--gtest_filter=DoubleByte.*", "--gtest_also_run_disabled_tests", unix_env=SJIS)
    out = result.stdout.decode("latin-1")
    assert result.returncode == 0, out
    assert "[  PASSED  ] 3 tests." in out and "SKIPPED" not in out, out


def dbcs_package(case_dir, data=b"double-byte"):
    name = (SOFT + "\\" + HYO + ".TXT").encode("cp932")
    entry = (HYO + ".TXT").encode("cp932")
    archive = rename_entry(rawpkg.zip_one("XX.TXT", data), b"XX.TXT", entry)
    return make(case_dir, [rawpkg.segment(name, archive)])


def test_package_with_double_byte_names(case_dir):
    run = run_stub(dbcs_package(case_dir), "-s", unix_env=SJIS, encoding="cp932")
    assert run.exit_code == 0
    assert (run.temp / SOFT / (HYO + ".TXT")).read_bytes() == b"double-byte"
    assert {p.name for p in run.temp.iterdir()} == {SOFT}
    assert (case_dir / "SETUP.LOG").read_bytes() == b""


def test_package_of_sfxpack_with_double_byte_names(case_dir):
    # sfxpack's archives add a Unicode Path extra field to both headers and
    # the code page as their comment: on its own locale the stub writes the
    # names through the ANSI calls, as sfxpack extract writes them.
    tree = {SOFT + "/" + HYO + ".TXT": "double-byte", TSU + ".TXT": "tsu"}
    package = build_package(case_dir / "pkg.exe", make_tree(case_dir / "payload", tree), "--codepage", "932")
    run = run_stub(package, "-s", unix_env=SJIS, encoding="cp932")
    assert run.exit_code == 0
    assert files_below(run.temp) == {SOFT + "/", SOFT + "/" + HYO + ".TXT", TSU + ".TXT"}
    assert (run.temp / SOFT / (HYO + ".TXT")).read_bytes() == b"double-byte"
    assert sfxpack("extract", package, "-d", case_dir / "out").returncode == 0
    assert files_below(case_dir / "out") == files_below(run.temp)


@pytest.mark.parametrize("folder", [TSU, SOFT, "temp" + HYO])
def test_temp_with_double_byte_characters(case_dir, folder):
    # Upper-casing TEMP must leave a trail byte alone: a lower-case trail
    # byte made capital would name another folder.
    temp = case_dir / folder
    temp.mkdir()
    run = run_stub(dbcs_package(case_dir), "-s", temp=winpath(temp), unix_env=SJIS, encoding="cp932")
    assert run.exit_code == 0
    assert (temp / SOFT / (HYO + ".TXT")).read_bytes() == b"double-byte"


def test_setup_program_gets_arguments_that_end_in_a_trail_byte_of_5c(case_dir, short_temp):
    # Quoted for its blank, an argument that ends in a character whose trail
    # byte is 0x5C keeps its closing quote: the setup program receives each
    # argument whole, not one merged with the next.
    package = make_setup_package(case_dir / "package.exe", "SETUP.EXE", {"SETUP.EXE": "setuprec.exe"})
    record_path = case_dir / "record.txt"
    arguments = ["a " + HYO, "b " + SOFT[:1], "last"]
    run = run_stub(package, "-s", *arguments, temp=winpath(short_temp), cwd=case_dir, unix_env=SJIS,
                   encoding="cp932", env={"SFXREC_FILE": winpath(record_path)})

    assert run.exit_code == 0
    record = read_record(record_path)
    assert record.args[1:] == ["-s"] + [a.encode("cp932").decode("cp1252") for a in arguments] + ["-sms"]
