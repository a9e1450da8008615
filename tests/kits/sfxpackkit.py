"""Shared pieces of the sfxpack tests: trees of real names in two code
pages, a package's listing, a folder read back, and packages made by hand
with the tests' own writer."""
import json
import os
from pathlib import Path

from conftest import STUB, sfxpack
from kits import rawpkg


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


def lines(result) -> list:
    return result.stderr.strip().splitlines()


def listing(package: Path, *args) -> dict:
    result = sfxpack("list", "--json", package, *args)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def hand_made(case_dir: Path, segments, **overrides) -> Path:
    return rawpkg.make_package(STUB, case_dir / "hand.exe", segments, **overrides)


def good_zip(name="a.txt", data=b"data"):
    return rawpkg.zip_one(name, data)
