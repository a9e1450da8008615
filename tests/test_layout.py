"""The tree keeps to the include rules of the README's layout table: each
folder includes only its own files and what its row allows. The table is
read from the README itself, so the rule has one home."""
import os
import re
import shutil
from pathlib import Path

import pytest

from conftest import ROOT

pytestmark = pytest.mark.wine_free

SOURCES = (".c", ".cpp", ".h", ".inc", ".rc")
ROW = re.compile(r"^\| `([\w/]+/)` \|[^|]*\| (.*) \|$", re.M)
QUOTED_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
WINDOWS_HEADER = re.compile(r"^\s*#\s*include\s+<windows\.h>", re.M | re.I)


def layout_rules(readme: Path) -> dict:
    """Folder -> what it may include: folders (ending in '/') and files."""
    section = readme.read_text(encoding="utf-8").split("## Layout", 1)[1].split("\n## ", 1)[0]
    rules = {}
    for folder, allowed in ROW.findall(section):
        rules[folder] = [] if allowed == "nothing else" else re.findall(r"`([\w/.]+)`", allowed)
    return rules


def sources(root: Path) -> list:
    """The C, C++ and resource sources of the tree, as paths from its top;
    the build and output folders (which tests change while this runs) and
    git's are not entered."""
    found = []
    for folder, subfolders, files in os.walk(root):
        if Path(folder) == root:
            subfolders[:] = [d for d in subfolders if not d.startswith(("build", "dist", "."))]
        subfolders[:] = [d for d in subfolders if d != "__pycache__"]
        relative = Path(folder).relative_to(root)
        found += [(relative / name).as_posix() for name in files if name.endswith(SOURCES)]
    return sorted(found)


def owner(path: str, rules: dict):
    folders = [folder for folder in rules if path.startswith(folder)]
    return max(folders, key=len) if folders else None


def violations(root: Path) -> list:
    """What the tree at root includes against its README's table."""
    rules = layout_rules(root / "README.md")
    found = []
    for relative in sources(root):
        file = root / relative
        if "/testdata/" in relative:
            continue
        text = file.read_text(encoding="utf-8", errors="replace")
        folder = owner(relative, rules)
        includes = QUOTED_INCLUDE.findall(text)
        if folder is None:
            if includes:
                found.append(f"{relative}: in no folder of the layout table")
            continue
        if folder == "format/" and WINDOWS_HEADER.search(text):
            found.append(f"{relative}: includes <windows.h>")
        for include in includes:
            if not (root / include).is_file():
                found.append(f"{relative}: \"{include}\" is not a path from the top of the tree")
            elif owner(include, rules) != folder and not any(
                    include == allowed or (allowed.endswith("/") and include.startswith(allowed))
                    for allowed in rules[folder]):
                found.append(f"{relative}: includes {include}, which {folder} may not")
    return found


def test_every_include_keeps_to_the_layout_table():
    rules = layout_rules(ROOT / "README.md")
    # The table has a row for each of the stub's folders, format/ and sfxpack/.
    assert {"stub/startup/", "stub/extract/", "stub/handoff/", "format/", "sfxpack/"} <= set(rules)
    assert {"stub/startup/Main.cpp", "sfxpack/main.cpp", "format/ZipReader.h"} <= set(sources(ROOT))
    assert violations(ROOT) == []


@pytest.mark.parametrize("planted, include, expected", [
    ("format/Planted.cpp", "stub/startup/Globals.h", "which format/ may not"),
    ("sfxpack/build/Planted.cpp", "stub/extract/Paths.h", "which sfxpack/build/ may not"),
    ("stub/startup/Planted.cpp", "stub/extract/Segment.h", "which stub/startup/ may not"),
    ("stub/handoff/Planted.cpp", "Globals.h", "is not a path from the top of the tree"),
    ("format/Planted.h", "<windows.h>", "includes <windows.h>"),
])
def test_a_planted_include_is_caught(tmp_path, planted, include, expected):
    # A copy of the tree's sources and README, with one file more.
    for relative in sources(ROOT) + ["README.md"]:
        (tmp_path / relative).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(ROOT / relative, tmp_path / relative)
    line = f"#include {include}" if include.startswith("<") else f'#include "{include}"'
    (tmp_path / planted).write_text(line + "\n")
    [found] = violations(tmp_path)
    assert found.startswith(f"{planted}: ") and expected in found, found
