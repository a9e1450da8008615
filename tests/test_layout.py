"""The tree keeps to the include rules of the README's layout table: each
folder includes only its own files and what its row allows. The table is
read from the README itself, so the rule has one home."""
import os
import re
import shutil
from pathlib import Path, PurePosixPath

import pytest

from conftest import ROOT

pytestmark = pytest.mark.wine_free

SOURCES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".hxx", ".inc", ".inl", ".ipp", ".rc")
ROW = re.compile(r"^\| `([\w/]+/)` \|([^|]*)\| (.*) \|$", re.M)
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]*)"|<([^>]*)>)', re.M)
# A row that allows format/ "but its writers" leaves out what the format/
# row names after "the writers:" (the libraries of sfxpack alone).
BUT_ITS_WRITERS = "`format/` but its writers"
# What format/ takes of the system's headers: the C and C++ standard
# library's, and zlib's; its tests take GoogleTest's too.
STANDARD_HEADERS = set("""
    assert.h ctype.h errno.h float.h inttypes.h limits.h locale.h math.h setjmp.h signal.h stdarg.h stdbool.h
    stddef.h stdint.h stdio.h stdlib.h string.h time.h uchar.h wchar.h wctype.h
    algorithm any array atomic bitset cassert cctype cerrno cfloat charconv chrono cinttypes climits clocale cmath
    complex condition_variable cstdarg cstddef cstdint cstdio cstdlib cstring ctime cwchar deque exception
    filesystem forward_list fstream functional initializer_list iomanip ios iosfwd iostream istream iterator
    limits list map memory mutex new numeric optional ostream queue random ratio regex set sstream stack
    stdexcept string string_view system_error thread tuple type_traits typeinfo unordered_map unordered_set
    utility variant vector
    zlib.h zconf.h
""".split())


def layout_rules(readme: Path) -> dict:
    """Folder -> what it may include: folders (ending in '/') and files,
    and what it may not of those ('-' before the path)."""
    section = readme.read_text(encoding="utf-8").split("## Layout", 1)[1].split("\n## ", 1)[0]
    rows = ROW.findall(section)
    writers = []
    for folder, what, _ in rows:
        if folder == "format/" and "the writers:" in what:
            writers = re.findall(r"`(format/[\w/.]+)`", what.split("the writers:", 1)[1])
    rules = {}
    for folder, _, allowed in rows:
        rules[folder] = [] if allowed == "nothing else" else re.findall(r"`([\w/.]+)`", allowed)
        if BUT_ITS_WRITERS in allowed:
            rules[folder] += ["-" + writer for writer in writers]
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
        found += [(relative / name).as_posix() for name in files if name.lower().endswith(SOURCES)]
    return sorted(found)


def owner(path: str, rules: dict):
    folders = [folder for folder in rules if path.startswith(folder)]
    return max(folders, key=len) if folders else None


def allows(rule: list, include: str) -> bool:
    if "-" + include in rule:
        return False
    return any(include == allowed or (allowed.endswith("/") and include.startswith(allowed)) for allowed in rule)


def names_the_tree(root: Path, header: str) -> bool:
    """Whether an angle-bracket include names a file of the tree: one at its
    top, or one below a folder of its top (<stub/startup/Globals.h>)."""
    first, _, rest = header.partition("/")
    return (root / header).is_file() if not rest else (root / first).is_dir()


def violations(root: Path) -> list:
    """What the tree at root includes against its README's table."""
    rules = layout_rules(root / "README.md")
    found = []
    for relative in sources(root):
        if "/testdata/" in relative:
            continue
        text = (root / relative).read_text(encoding="utf-8", errors="replace")
        folder = owner(relative, rules)
        includes = INCLUDE.findall(text)
        if folder is None:
            if any(quoted for quoted, _ in includes):
                found.append(f"{relative}: in no folder of the layout table")
            continue
        if relative.startswith("sfxpack/") and folder != "sfxpack/platform/" and "_WIN32" in text:
            found.append(f"{relative}: tells the systems apart, which sfxpack/platform/ alone does")
        for quoted, angled in includes:
            if angled:
                if names_the_tree(root, angled):
                    found.append(f"{relative}: names <{angled}> of the tree in angle brackets")
                elif folder == "format/" and angled not in STANDARD_HEADERS and not (
                        relative.endswith("_test.cpp") and angled.startswith("gtest/")):
                    found.append(f"{relative}: includes <{angled}>, which format/ may not")
                continue
            parts = PurePosixPath(quoted).parts
            if not (root / quoted).is_file() or any(part in (".", "..") for part in parts) or quoted.startswith("/"):
                found.append(f"{relative}: \"{quoted}\" is not a path from the top of the tree")
            elif owner(quoted, rules) != folder and not allows(rules[folder], quoted):
                found.append(f"{relative}: includes {quoted}, which {folder} may not")
    return found


def test_every_include_keeps_to_the_layout_table():
    rules = layout_rules(ROOT / "README.md")
    # The table has a row for each of the stub's folders, format/ and sfxpack/,
    # and the stub's rows leave out format/'s writers.
    assert {"stub/startup/", "stub/extract/", "stub/handoff/", "format/", "sfxpack/"} <= set(rules)
    assert "-format/ZipWriter.h" in rules["stub/extract/"] and "-format/ZipWriter.h" not in rules["sfxpack/pack/"]
    assert {"stub/startup/Main.cpp", "sfxpack/main.cpp", "format/ZipReader.h"} <= set(sources(ROOT))
    assert violations(ROOT) == []


@pytest.mark.parametrize("planted, line, expected", [
    ("format/Planted.cpp", '#include "stub/startup/Globals.h"', "which format/ may not"),
    ("sfxpack/pack/Planted.cpp", '#include "stub/extract/Paths.h"', "which sfxpack/pack/ may not"),
    ("stub/startup/Planted.cpp", '#include "stub/extract/Segment.h"', "which stub/startup/ may not"),
    ("stub/handoff/Planted.cpp", '#include "Globals.h"', "is not a path from the top of the tree"),
    ("format/Planted.h", "#include <windows.h>", "includes <windows.h>, which format/ may not"),
    # the task folders stand on the floor below them, never on each other
    ("sfxpack/read/Planted.cpp", '#include "sfxpack/pack/Packer.h"', "which sfxpack/read/ may not"),
    ("sfxpack/pack/Planted.cpp", '#include "sfxpack/read/PackageCheck.h"', "which sfxpack/pack/ may not"),
    ("sfxpack/run/Planted.cpp", '#include "sfxpack/read/PackageCheck.h"', "which sfxpack/run/ may not"),
    ("sfxpack/Planted.h", '#include "sfxpack/pack/StubResources.h"', "which sfxpack/ may not"),
    ("sfxpack/package/Planted.h", '#include "sfxpack/read/PackageCheck.h"', "which sfxpack/package/ may not"),
    # a file of the tree in angle brackets, other headers of the system in
    # format/, a path through "..", the writers of sfxpack from the stub, a
    # .hpp, an include without its blank
    ("format/Planted.cpp", "#include <stub/startup/Globals.h>", "names <stub/startup/Globals.h> of the tree"),
    ("format/Planted.cpp", "#include <winbase.h>", "includes <winbase.h>, which format/ may not"),
    ("format/Planted.cpp", "#include <io.h>", "includes <io.h>, which format/ may not"),
    ("stub/extract/Planted.cpp", '#include "stub/extract/../handoff/../../sfxpack/pack/Packer.h"',
     "is not a path from the top of the tree"),
    ("stub/extract/Planted.cpp", '#include "format/ZipWriter.h"', "which stub/extract/ may not"),
    ("tests/programs/planted.c", '#include "format/ResourceSection.h"', "which tests/programs/ may not"),
    ("format/Planted.hpp", '#include "stub/startup/Globals.h"', "which format/ may not"),
    ("format/Planted.cpp", '#include"stub/startup/Globals.h"', "which format/ may not"),
    # the systems told apart outside sfxpack/platform/
    ("sfxpack/names/Planted.cpp", "#ifdef _WIN32\n#endif", "tells the systems apart"),
])
def test_a_planted_include_is_caught(tmp_path, planted, line, expected):
    # A copy of the tree's sources and README, with one file more.
    for relative in sources(ROOT) + ["README.md"]:
        (tmp_path / relative).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(ROOT / relative, tmp_path / relative)
    (tmp_path / planted).write_text(line + "\n")
    [found] = violations(tmp_path)
    assert found.startswith(f"{planted}: ") and expected in found, found
