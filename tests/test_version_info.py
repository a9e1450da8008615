"""The version information of a built package: `sfxpack build --product`
writes the product name over the stub's ProductName and FileDescription in
place, so that Explorer's properties (and the elevation prompt) name the
product; --file-version, --product-version and --version-text give the
package the vendor's numbers and texts. Read back both by an independent
parser and by Windows' own version functions under Wine
(tests/programs/verinfo.exe)."""

import pytest

from conftest import STUB, PROGRAMS, build_package, make_tree, sfxpack, wine_run, winpath
from kits.sfxpackkit import listing
from kits.versioninfo import version_tables

KEYS = ("ProductName", "FileDescription")
STUB_TEXT = "Zolvane Self-extracting EXE" + " " * 52


def windows_view(package, keys=KEYS + ("FileVersion",)) -> dict:
    """The texts of keys as Windows reads them; the key "\\" gives the fixed
    information's file and product versions, "1.2.3.4 5.6.7.8"."""
    result = wine_run(PROGRAMS / "verinfo.exe", winpath(package), *keys)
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


# Texts as a vendor gives them: any key, any UTF-8, an "=" in a value.
VENDOR_TEXTS = {
    "CompanyName": "Zolvane Tools Ltd",
    "LegalCopyright": "\u00a9 2026 Zolvane Tools Ltd",
    "OriginalFilename": "MyApp-1.2-Setup.exe",
    "Comments": "Caf\u00e9 \u65e5\u672c\u8a9e \U0001F600 a=b",
    "PrivateBuild": "",
}


def test_vendor_numbers_and_texts_reach_the_version_information(case_dir):
    tree = make_tree(case_dir / "payload", {"A.TXT": "a"})
    texts = [f"--version-text={key}={value}" for key, value in VENDOR_TEXTS.items()]
    package = build_package(case_dir / "package.exe", [tree], "--product", "My Product 1.2",
                            "--file-version", "1.2.3.4", "--product-version", "65535.0.7.8", *texts,
                            "--version-text", "ProductName=My Product")
    expected = dict(VENDOR_TEXTS, FileDescription="My Product 1.2", ProductName="My Product",
                    FileVersion="1.2.3.4", ProductVersion="65535.0.7.8", InternalName=STUB.stem)
    keys = tuple(expected) + ("\\",)
    assert windows_view(package, keys) == dict(expected, **{"\\": "1.2.3.4 65535.0.7.8"})

    strings = version_tables(package.read_bytes())["040904B0"]
    assert {key: text for key, (text, _) in strings.items()} == expected
    # The descriptor keeps --product for the stub's question; --version-text
    # names the product in the version information alone.
    listed = listing(package)
    assert listed["product"] == "My Product 1.2"
    assert listed["resources"]["version"] == {"file_version": "1.2.3.4", "product_version": "65535.0.7.8",
                                             "texts": expected}
    assert sfxpack("test", package).returncode == 0


def test_a_version_number_alone_changes_its_own_fields(case_dir):
    # The rest of the tree stays the stub's, padded texts and all.
    tree = make_tree(case_dir / "payload", {"A.TXT": "a"})
    package = build_package(case_dir / "package.exe", [tree], "--file-version", "3.0.0.1")
    stub_strings = version_tables(STUB.read_bytes())["040904B0"]
    strings = version_tables(package.read_bytes())["040904B0"]
    assert {k: t for k, (t, _) in strings.items()} == dict({k: t for k, (t, _) in stub_strings.items()},
                                                           FileVersion="3.0.0.1")
    assert windows_view(package, ("\\",)) == {"\\": "3.0.0.1 0.1.0.0"}
