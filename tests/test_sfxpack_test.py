"""sfxpack test: packages of another writer pass, hostile and damaged ones
fail as extract refuses them, a changed stub is found; and the figures of
what only installing would show (the setup program's command line, the
longest path), which build warns of too, held against the real stub."""
import struct
from pathlib import Path

import pytest

from conftest import STUB, build_package, files_below, make_tree, read_log, run_stub, sfxpack, winpath
from kits import rawpkg
from kits.handoffkit import read_record, recorder_bytes
from kits.sfxpackkit import good_zip, hand_made, listing, read_tree

# Most of these tests start no Windows program; those that do say so.
pytestmark = pytest.mark.wine_free


# ---------------------------------------------------------------------------
# Packages of other writers, and hostile ones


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


# ---------------------------------------------------------------------------
# Failures that only installing would show, caught when the package is built

UNDER_49 = "under a TEMP of 49 characters"
UNDER_49_RUN = UNDER_49 + " (58 with the run's own folder)"
DEEP = "d" * 200 + "/" + "f" * 20  # 221 characters in the package, 279 in the run's folder under a TEMP of 49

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
    # Without a setup program too: the files are made in the run's own
    # folder, and moved into TEMP once they are all there.
    ("long-path", {DEEP: "x"}, [], 0,
     f"warning: {{src}}/{DEEP}: its path is 279 characters {UNDER_49_RUN}, past the 259 Windows allows; it "
     "fits under a TEMP of up to 29",
     f"warning: {{pkg}}: segment 1 ({DEEP.replace('/', chr(92))}): its path is 279 characters"),
    ("long-path-under-a-short-temp", {DEEP: "x"}, ["--temp-length", "29"], 0, None, None),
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


@pytest.mark.parametrize("setup, problem", [
    (b"BIN\\SETUP.EXE", False),
    # A name alone that the package lacks: the system's, from its folder.
    (b"msiexec.exe /i a.txt", False),
    # A path with folders that it lacks: the stub looks for it below the
    # run's folder, where it cannot be.
    (b"BIN\\MISSING.EXE", True),
])
def test_test_fails_a_setup_program_the_stub_cannot_start(case_dir, setup, problem):
    hand = hand_made(case_dir, [rawpkg.segment(b"BIN\\SETUP.EXE", rawpkg.zip_one("SETUP.EXE", b"x")),
                                rawpkg.segment(b"a.txt", rawpkg.zip_one("a.txt", b"a"))], setup=setup)
    checked = sfxpack("test", hand)
    if problem:
        assert checked.returncode == 1 and checked.stderr.splitlines() == [
            f"sfxpack: {hand}: the setup command's program is a path with folders that is not in the package, "
            "which the stub cannot start",
            "sfxpack: 1 problem, the package cannot be installed"]
    else:
        assert checked.returncode == 0 and checked.stderr == "", checked.stderr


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
    # The file's path in the run's own folder: TEMP, 9, the name.
    name = "d" * 100 + "/" + "e" * (259 - temp_length - 9 - 101 - 1 - 20 + over) + "/" + "f" * 20
    source = make_tree(case_dir / "payload", {name: "deep"})
    built = sfxpack("build", "-o", case_dir / "pkg.exe", "--stub", STUB,
                    "--temp-length", temp_length, source)
    assert built.returncode == 0
    if over == 0:
        assert built.stderr == ""
    else:
        assert f"its path is 260 characters under a TEMP of {temp_length} characters (" in built.stderr

    run = run_stub(case_dir / "pkg.exe", "-s", temp=winpath(temp))
    if over == 0:
        assert run.exit_code == 0
        assert (temp / name).read_text() == "deep"
    else:
        # The stub refuses the segment's paths (EXTRACT_BAD_HEADER) and leaves nothing.
        assert run.exit_code == 1603
        assert read_log(case_dir / "SETUP.LOG") == ["Extract failed: return from extract=-7"]
        assert files_below(temp) == set()
