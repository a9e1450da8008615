"""The version information of a built package: `sfxpack build --product`
writes the product name over the stub's ProductName and FileDescription in
place, so that Explorer's properties (and the elevation prompt) name the
product. Read back both by an independent parser and by Windows' own
version functions under Wine (tests/programs/verinfo.exe)."""
import pytest

from conftest import STUB, PROGRAMS, build_package, make_tree, sfxpack, wine_run, winpath
from kits.versioninfo import version_tables

KEYS = ("ProductName", "FileDescription")
STUB_TEXT = "Zolvane Self-extracting EXE" + " " * 52


def windows_view(package) -> dict:
    result = wine_run(PROGRAMS / "verinfo.exe", winpath(package), *KEYS, "FileVersion")
    assert result.returncode == 0, result
    values = {}
    for line in result.stdout.decode().splitlines():
        key, value = line.split(" ", 1)
        values[key] = None if value == "missing" else bytes.fromhex(value).decode("utf-8")
    return values


@pytest.mark.parametrize("product, codepage", [
    ("Zolvane Demo 2.1", 1252),
    ("Caf\u00e9 Cr\u00e8me \u00a9 2026", 1252),
    ("P" * 79, 1252),  # the most the descriptor's field holds
    ("\u65e5\u672c\u8a9e\u306e\u88fd\u54c1", 932),  # double-byte in the descriptor, one unit each here
])
def test_product_name_reaches_the_version_information(case_dir, product, codepage):
    tree = make_tree(case_dir / "payload", {"A.TXT": "a"})
    package = build_package(case_dir / "package.exe", [tree], "--product", product, "--codepage", str(codepage))
    stub = STUB.read_bytes()
    data = package.read_bytes()
    assert len(data) > len(stub)

    strings = version_tables(data)["040904B0"]
    for key in KEYS:
        assert strings[key] == (product, 80)
    assert strings["FileVersion"] == version_tables(stub)["040904B0"]["FileVersion"]
    assert windows_view(package) == {"ProductName": product, "FileDescription": product, "FileVersion": "0.1.0"}
    # Written in place: the image keeps its size and the package still tests.
    assert sfxpack("test", "--codepage", str(codepage), package).returncode == 0


def test_without_a_product_the_stub_text_stays(case_dir):
    tree = make_tree(case_dir / "payload", {"A.TXT": "a"})
    package = build_package(case_dir / "package.exe", [tree])
    strings = version_tables(package.read_bytes())["040904B0"]
    for key in KEYS:
        assert strings[key] == (STUB_TEXT, 80)
