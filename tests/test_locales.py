"""One package on every locale: packages built in one code page and run
under another ANSI code page (Wine's follows the locale: LC_ALL=ja_JP.SJIS
gives 932, the suite's default 1252) install the names they were built
with, and a TEMP that the ANSI code page cannot name still serves."""
import json
import os
import re
import shutil
import struct

import pytest

from conftest import PROGRAMS, STUB, build_package, files_below, make_tree, run_stub, sfxpack, winpath
from kits import rawpkg
from kits.extractkit import rename_entry, zip_entries
from kits.sfxpackkit import listing
from kits.handoffkit import (exclusive_prefix, fallback_dir, make_setup_package, read_record,  # noqa: F401
                             removed_after, short_temp)

SJIS = {"LC_ALL": "ja_JP.SJIS"}
# 2021-06-15 12:00:00 UTC: a time of the payload's files that no run has.
OLD_TIME = 1623758400

# Built with --codepage, run under a locale whose ANSI code page is another:
# names the running code page cannot hold, at the top, in a folder with a
# name that it holds, and in folders that it cannot hold: in 932 the 1252
# byte of é (0xE9) begins a double-byte character and takes the backslash
# after it; on a single-byte system the trail byte 0x5C of 表 (95 5C), ソ
# (83 5C), 十 (8F 5C) and 能 (94 5C) is a backslash.
LOCALES = {
    "1252 on 932": ("1252", {"café.txt": "c", "naïve.txt": "n", "docs/readme.txt": "r", "docs/résumé.txt": "s",
                             "café/naïve/résumé.txt": "f"}, SJIS, "cp932"),
    "932 on 1252": ("932", {"テスト.TXT": "h", "ツ.TXT": "t", "docs/readme.txt": "r", "docs/ツ.txt": "s",
                            "表示/ソフト.txt": "f", "十/能.txt": "g"}, None, "cp1252"),
}


UNICODE_PATH = 0x7075


def without_unicode_paths(package):
    """The package as a builder that records the code page but writes no
    Unicode Path field makes it: every such block of every archive renamed
    to an ID that readers step over (the archives keep their sizes), and the
    PE checksum made anew."""
    data = bytearray(package.read_bytes())
    listing = json.loads(sfxpack("list", package, "--json", check=True).stdout)
    # Local and central headers: signature, fixed size, where the name's and
    # the extra field's lengths are.
    headers = ((b"PK\3\4", 30, 26), (b"PK\1\2", 46, 28))
    renamed = 0
    for signature, fixed, lengths_at in headers:
        at = data.find(signature, listing["data_offset"])
        while at >= 0:
            name_length, extra_length = struct.unpack_from("<HH", data, at + lengths_at)
            block = at + fixed + name_length
            while block + 4 <= at + fixed + name_length + extra_length:
                block_id, size = struct.unpack_from("<HH", data, block)
                if block_id == UNICODE_PATH:
                    struct.pack_into("<H", data, block, 0x7A7A)
                    renamed += 1
                block += 4 + size
            at = data.find(signature, at + 4)
    assert renamed
    package.write_bytes(rawpkg.with_checksum(bytes(data)))
    return package


def without_record(package):
    """The package as a builder that records no code page makes it: every
    archive's comment overwritten with as many bytes that are no record,
    and the PE checksum made anew."""
    data = bytearray(package.read_bytes())
    at = data.find(b"PK\5\6", listing(package)["data_offset"])
    while at >= 0:
        length, = struct.unpack_from("<H", data, at + 20)
        assert data[at + 22:at + 22 + length].startswith(b"codepage ")
        data[at + 22:at + 22 + length] = b"-" * length
        at = data.find(b"PK\5\6", at + 4)
    package.write_bytes(rawpkg.with_checksum(bytes(data)))
    return package


# The package as sfxpack builds it (each name also in UTF-8, in the Unicode
# Path field), and as a builder that writes only the code page's record: the
# names come out the same from both.
FORMS = {"Unicode Path": lambda package: package, "record alone": without_unicode_paths}


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("case", LOCALES)
def test_package_of_another_code_page_installs_its_own_names(case_dir, case, form):
    codepage, tree, unix_env, encoding = LOCALES[case]
    payload = make_tree(case_dir / "payload", tree)
    for name in tree:
        os.utime(payload / name, (OLD_TIME, OLD_TIME))
    package = FORMS[form](build_package(case_dir / "pkg.exe", payload, "--codepage", codepage))
    run = run_stub(package, "-s", unix_env=unix_env, encoding=encoding)
    assert run.exit_code == 0
    assert files_below(run.temp) == files_below(payload)
    # Each file has the segment's times, last access too (so before it is
    # read here): the stamp finds the file under the name it was written with.
    assert all((run.temp / name).stat().st_atime == (run.temp / name).stat().st_mtime for name in tree)
    assert all((run.temp / name).read_text() == text for name, text in tree.items())
    assert sfxpack("extract", package, "-d", case_dir / "out").returncode == 0
    assert files_below(case_dir / "out") == files_below(payload)


def test_a_failed_name_is_shown_in_the_ansi_code_page(case_dir):
    # The data of café\café.txt fails its CRC-32 on a 932 system: the message
    # names the folder and the file as written, spelled for the ANSI message
    # (é has no 932 form: best-fit or '?'), not the 1252 bytes read in 932,
    # where 0xE9 takes the backslash or the dot after it with it.
    payload = make_tree(case_dir / "payload", {"café/café.txt": "c"})
    package = build_package(case_dir / "pkg.exe", payload, "--codepage", "1252")
    data = bytearray(package.read_bytes())
    offset = listing(package)["data_offset"]
    for signature, crc_at in ((b"PK\3\4", 14), (b"PK\1\2", 16)):
        data[data.find(signature, offset) + crc_at] ^= 0xFF
    package.write_bytes(bytes(data))
    run = run_stub(package, "-s", unix_env=SJIS, encoding="cp932")
    assert run.exit_code == 1603
    log = (case_dir / "SETUP.LOG").read_bytes().decode("cp932").splitlines()
    assert len(log) == 1 and re.fullmatch(r"The decompression of .*\\caf[e?]\\caf[e?]\.txt failed\..*", log[0]), log
    assert files_below(run.temp) == set()


def test_a_folder_that_cannot_be_made_is_shown_in_the_ansi_code_page(case_dir):
    # Another builder's package that records 1252: the file CAFÉ, then a
    # file in a folder CAFÉ, which the first one stands in the way of. The
    # message names the folder as the stub tried to make it, spelled for the
    # ANSI message, not the 1252 byte read in 932 (0xC9 is a katakana there).
    archives = [rename_entry(zip_entries([("CAFX", b"x")], comment=b"codepage 1252"), b"CAFX", b"CAF\xC9"),
                zip_entries([("A.TXT", b"a")], comment=b"codepage 1252")]
    package = rawpkg.make_package(STUB, case_dir / "pkg.exe", [rawpkg.segment(b"CAF\xC9", archives[0]),
                                                                rawpkg.segment(b"CAF\xC9\\A.TXT", archives[1])])
    run = run_stub(package, "-s", unix_env=SJIS, encoding="cp932")
    assert run.exit_code == 1603
    log = (case_dir / "SETUP.LOG").read_bytes().decode("cp932").splitlines()
    assert re.fullmatch(r"Could not create the directory .*\\CAF[E?]\.", log[0]), log
    assert files_below(run.temp) == set()


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("case", LOCALES)
def test_their_setup_program_runs_among_them_and_they_go_after_it(case_dir, short_temp, case, form):
    # In the run's own folder a folder is found made by this run whichever
    # calls made it: docs/ comes from a name the code page holds first.
    codepage, tree, unix_env, encoding = LOCALES[case]
    payload = make_tree(case_dir / "payload", tree)
    shutil.copy(PROGRAMS / "setuprec.exe", payload / "SETUP.EXE")
    package = FORMS[form](build_package(case_dir / "pkg.exe", payload, "--codepage", codepage,
                                        "--setup", "SETUP.EXE"))
    record_path = case_dir / "record.txt"
    run = run_stub(package, "-s", temp=winpath(short_temp), cwd=case_dir, unix_env=unix_env, encoding=encoding,
                   env={"SFXREC_FILE": winpath(record_path)})
    assert run.exit_code == 0
    record = read_record(record_path)
    # Its wide calls find every folder and file under its own name; its ANSI
    # calls, the names that its code page holds (here the ASCII ones).
    assert record.complete and record.wide_files == files_below(payload)
    assert {name.replace("/", "\\").upper() for name in record.wide_files if name.isascii()} <= record.files
    assert files_below(short_temp) == set()


# Without the record (a builder that writes none) the folders are the
# segment's bytes read in the running code page, as ever: 0xE9 takes the
# backslash after it in 932 (EF 76 has no character there, and becomes
# "・"), and a single-byte system splits 表示 and 十 at their trail bytes.
# The files keep their UTF-8 names.
AS_THE_RUNNING_CODE_PAGE_READS_THEM = {
    "1252 on 932": ("1252", {"café/naïve/résumé.txt": "f"}, SJIS, "cp932",
                    {"caf饅na・e/", "caf饅na・e/résumé.txt"}),
    "932 on 1252": ("932", {"表示/ソフト.txt": "f", "十/能.txt": "g"}, None, "cp1252",
                    {"\x8f/", "\x8f/”/", "\x8f/”/能.txt", "•/", "•/Ž¦/", "•/Ž¦/ƒ/", "•/Ž¦/ƒ/ソフト.txt"}),
}


@pytest.mark.parametrize("case", AS_THE_RUNNING_CODE_PAGE_READS_THEM)
def test_folders_without_the_record_are_read_in_the_running_code_page(case_dir, case):
    codepage, tree, unix_env, encoding, installed = AS_THE_RUNNING_CODE_PAGE_READS_THEM[case]
    payload = make_tree(case_dir / "payload", tree)
    package = without_record(build_package(case_dir / "pkg.exe", payload, "--codepage", codepage))
    run = run_stub(package, "-s", unix_env=unix_env, encoding=encoding)
    assert run.exit_code == 0, (case_dir / "SETUP.LOG").read_bytes()
    assert files_below(run.temp) == installed


# Archives of other builders: without the Unicode Path field the name's
# bytes are read in the running ANSI code page, as ever, and so where the
# archive records that code page or one that Windows does not know; a name
# under the UTF-8 flag (Python's zipfile sets it for a name beyond ASCII) is
# UTF-8 on every locale.
def naive_archive(comment=b""):
    return rename_entry(zip_entries([("NAXVE.TXT", b"x")], comment=comment), b"NAXVE.TXT", b"NA\xEFVE.TXT")


OTHER_BUILDERS = {
    "no field": (naive_archive, None, "NAïVE.TXT"),
    "record of the running code page": (lambda: naive_archive(b"codepage 1252"), None, "NAïVE.TXT"),
    "record of no code page": (lambda: naive_archive(b"codepage 99"), None, "NAïVE.TXT"),
    "UTF-8 flag": (lambda: rawpkg.zip_one("naïve.txt", b"x"), SJIS, "naïve.txt"),
}


@pytest.mark.parametrize("case", OTHER_BUILDERS)
def test_archives_of_other_builders(case_dir, case):
    archive, unix_env, name = OTHER_BUILDERS[case]
    package = rawpkg.make_package(STUB, case_dir / "pkg.exe", [rawpkg.segment(b"X.TXT", archive())])
    run = run_stub(package, "-s", unix_env=unix_env, encoding="cp932" if unix_env else "cp1252")
    assert run.exit_code == 0
    assert files_below(run.temp) == {name}


def test_list_and_test_name_each_file_as_the_stub_writes_it(case_dir):
    # By its UTF-8 name where the archive has one, whatever code page the
    # rest is read in: a 1252 package read in 932 (where 0xDC is ﾜ), and
    # another writer's name under the UTF-8 flag, read in 1252.
    payload = make_tree(case_dir / "payload", {"docs/Ü.txt": "u"})
    ours = build_package(case_dir / "ours.exe", payload, "--codepage", "1252")
    flagged = rawpkg.make_package(STUB, case_dir / "flagged.exe",
                                  [rawpkg.segment("naïve.txt".encode(), rawpkg.zip_one("naïve.txt", b"x"))])
    for package, options, name in ((ours, ["--codepage", "932"], "docs\\Ü.txt"), (flagged, [], "naïve.txt")):
        listing = json.loads(sfxpack("list", package, "--json", *options, check=True).stdout)
        assert [(item["name"], item["entry_name"]) for item in listing["segments"]] == [(name, name.split("\\")[-1])]
        assert sfxpack("list", package, *options, check=True).stdout.rstrip().endswith(" " + name)
        assert f"segment 1 ({name}); " in sfxpack("test", package, *options, check=True).stdout


def test_temp_outside_the_ansi_code_page_is_taken_in_its_short_form(case_dir):
    # A user whose name the code page cannot hold: TEMP C:\...\Dvořák on a
    # 1252 Windows, whose best-fit spelling names no folder.
    temp = case_dir / "Dvořák"
    temp.mkdir()
    package = make_setup_package(case_dir / "package.exe", "SETUP.EXE",
                                 {"SETUP.EXE": "setuprec.exe", "DATA\\A.TXT": "a"})
    record_path = case_dir / "record.txt"
    run = run_stub(package, "-s", temp=winpath(temp), cwd=case_dir, env={"SFXREC_FILE": winpath(record_path)})
    assert run.exit_code == 0
    record = read_record(record_path)
    # The setup program's command line names the run's folder in the short
    # form, which an ANSI program can open.
    program = record.cmdline.split(" ")[0]
    assert record.complete and program.isascii() and program.endswith("\\SETUP.EXE")
    assert "DVO" in program.rsplit("\\", 3)[1] and "~" in program.rsplit("\\", 3)[1]
    assert files_below(temp) == set()


def test_temp_without_an_ansi_form_counts_as_not_set(case_dir, exclusive_prefix):  # noqa: F811
    # A folder that is not there has no short form either, as on a volume
    # without 8.3 names: the fallback serves, never a best-fit spelling.
    package = make_setup_package(case_dir / "package.exe", "SETUP.EXE", {"SETUP.EXE": "setuprec.exe"})
    record_path = case_dir / "record.txt"
    with removed_after(fallback_dir(exclusive_prefix)):
        run = run_stub(package, "-s", temp=winpath(case_dir) + "\\Dvořák", cwd=case_dir, unix_env=exclusive_prefix,
                       env={"SFXREC_FILE": winpath(record_path)})
        assert run.exit_code == 0
        assert read_record(record_path).exe.upper().rsplit("\\", 2)[0] == "C:\\WINDOWS\\~TEMPEX.DIR"


# What no stub can carry: on a Windows whose ANSI code page cannot hold a
# name, a program that uses the ANSI calls (an ANSI setup program) cannot
# open that file. build warns of each such name, a folder once, whatever
# --codepage says (its own code page, or another that holds the names),
# and names those systems; with --warnings-as-errors it writes nothing.
# Below, the ANSI code pages that cannot hold each name, as Wine's tables
# (and iconv's) have them: Big5 (950) has no katakana.
SINGLE_BYTE = (874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258)
NOT_HELD_BY = {
    "café": (874, 932, 949, 950, 1251, 1253, 1255),
    "naïve": (874, 932, 936, 949, 950, 1250, 1251, 1253, 1255, 1257),
    "résumé.txt": (874, 932, 949, 950, 1251, 1253, 1255),
    "表示": SINGLE_BYTE, "十": SINGLE_BYTE, "能.txt": SINGLE_BYTE,
    "ソフト.txt": (874, 950) + SINGLE_BYTE[1:],
}


@pytest.mark.wine_free
@pytest.mark.parametrize("tree,codepage", [
    (("café/naïve/résumé.txt", "readme.txt"), "1252"),
    (("café/naïve/résumé.txt", "readme.txt"), "1254"),
    (("表示/ソフト.txt", "十/能.txt", "readme.txt"), "932"),
    (("表示/ソフト.txt", "十/能.txt", "readme.txt"), "936"),
])
def test_build_warns_of_names_that_other_systems_cannot_hold(case_dir, tree, codepage):
    payload = make_tree(case_dir / "in", {name: "x" for name in tree})
    result = sfxpack("build", "-o", case_dir / "pkg.exe", "--stub", STUB, "--codepage", codepage, payload)
    assert result.returncode == 0 and (case_dir / "pkg.exe").exists()
    warnings = result.stderr.splitlines()
    names = sorted({"/".join(name.split("/")[:depth + 1]) for name in tree if not name.isascii()
                    for depth in range(name.count("/") + 1)})
    assert len(warnings) == len(names), warnings
    for name, line in zip(names, warnings):
        systems = re.search(r"is outside the ANSI code page of (.*) Windows: ", line).group(1)
        assert line.startswith(f"sfxpack: warning: {payload}/{name}: name \"{name.split('/')[-1]}\" ")
        assert re.findall(r"\((\d+)\)", systems) == [str(page) for page in NOT_HELD_BY[name.split("/")[-1]]], line

    strict = sfxpack("build", "-o", case_dir / "strict.exe", "--stub", STUB, "--codepage", codepage,
                     "--warnings-as-errors", payload)
    assert strict.returncode == 1 and not (case_dir / "strict.exe").exists()
    assert strict.stderr.splitlines()[-1] == (f"sfxpack: {len(names)} problems ({len(names)} warnings, "
                                              "--warnings-as-errors), no package written")
