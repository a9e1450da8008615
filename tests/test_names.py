"""What a segment name may be, one table for every reader of packages: the
stub under Wine, sfxpack test and sfxpack extract must all take the same
names and refuse the same ones. The packages are hand-made (rawpkg), so that
names sfxpack would never build reach all three."""
import pytest

from conftest import files_below, read_log, run_stub, sfxpack
from kits import rawpkg
from kits.extractkit import EXIT_FAILED, STUB, msg_failed

DATA = b"the file's bytes\r\n" * 50

# id, segment name, source root, where the file lands below the working
# directory (None: the name is refused)
NAMES = [
    ("plain", b"A.TXT", b"", "A.TXT"),
    ("subdirectory", b"SUB\\A.TXT", b"", "SUB/A.TXT"),
    ("dot-part", b"SUB\\.\\A.TXT", b"", "SUB/A.TXT"),
    ("dots-inside-names", b"..A\\A..TXT", b"", "..A/A..TXT"),
    ("like-a-device", b"CONSOLE\\COM10.TXT", b"", "CONSOLE/COM10.TXT"),
    ("below-the-root", b"ROOT\\SUB\\A.TXT", b"ROOT\\", "SUB/A.TXT"),
    # a root without its closing backslash: the backslash after it closes it
    ("root-without-backslash", b"ROOT\\A.TXT", b"ROOT", "A.TXT"),
    ("below-a-root-without-backslash", b"ROOT\\SUB\\A.TXT", b"ROOT", "SUB/A.TXT"),
    ("two-backslashes-after-the-root", b"ROOT\\\\A.TXT", b"ROOT", None),
    # the root's bytes are dropped unseen, a device among them
    ("device-in-the-root", b"C:\\NUL\\A.TXT", b"C:\\NUL\\", "A.TXT"),
    ("device-directory", b"NUL\\A.TXT", b"", None),
    ("device-file", b"SUB\\aux.txt", b"", None),
    ("numbered-device", b"LPT1", b"", None),
    ("device-with-blank", b"SUB\\COM1 .LOG", b"", None),
    ("control-character", b"A\x01B.TXT", b"", None),
    ("tab-in-directory", b"SUB\tX\\A.TXT", b"", None),
    ("climbs", b"..\\A.TXT", b"", None),
    ("climbs-by-slash", b"SUB\\../../A.TXT", b"", None),
    ("dots-only", b"SUB\\...\\A.TXT", b"", None),
    ("dots-and-blanks", b"SUB\\. .\\A.TXT", b"", None),
    # parts that Windows trims to nothing or to ".": the directory they stand in
    ("blank-part", b"R\\ \\F.TXT", b"", None),
    ("blank-on-the-working-directory", b" \\F.TXT", b"", None),
    ("dot-and-blank", b". \\F.TXT", b"", None),
    ("blank-and-dot", b"SUB\\ .\\F.TXT", b"", None),
    ("climbs-below-the-root", b"ROOT\\..\\..\\A.TXT", b"ROOT\\", None),
    ("absolute", b"\\A.TXT", b"", None),
    ("absolute-by-slash", b"/A.TXT", b"", None),
    ("drive", b"C:\\A.TXT", b"", None),
    ("drive-relative", b"C:A.TXT", b"", None),
    ("shorter-than-the-root", b"R\\A.TXT", b"ROOT\\", None),
]


def package(case_dir, name, root):
    entry = name.replace(b"/", b"\\").rsplit(b"\\", 1)[-1]
    return rawpkg.make_package(STUB, case_dir / "pkg.exe", [rawpkg.segment(name, rawpkg.zip_one(entry, DATA))],
                               source_root=root)


@pytest.mark.parametrize("name,root,lands", [c[1:] for c in NAMES], ids=[c[0] for c in NAMES])
def test_every_reader_takes_and_refuses_the_same_names(case_dir, name, root, lands):
    exe = package(case_dir, name, root)

    (case_dir / "cwd").mkdir()
    run = run_stub(exe, "-s", cwd=case_dir / "cwd")
    log = read_log(case_dir / "SETUP.LOG") if (case_dir / "SETUP.LOG").exists() else []
    if lands:
        assert (run.exit_code, log) == (0, [])
        assert (run.temp / lands).read_bytes() == DATA
    else:
        assert (run.exit_code, log) == (EXIT_FAILED, [msg_failed(-7)])
        assert run.temp.is_dir() and files_below(run.temp) == set()

    tested = sfxpack("test", exe)
    assert tested.returncode == (0 if lands else 1), tested.stderr
    if not lands:
        assert tested.stderr.startswith(f"sfxpack: {exe}: segment 1 (") and tested.stderr.count("\n") == 1

    out = case_dir / "out"
    extracted = sfxpack("extract", exe, "-d", out)
    assert extracted.returncode == (0 if lands else 1), extracted.stderr
    if lands:
        assert (out / lands).read_bytes() == DATA
    else:
        assert extracted.stderr.startswith(f"sfxpack: {exe}: segment 1 (")
        assert files_below(out) == set()
    # nothing anywhere else, whoever read the package
    assert {p.split("/")[0] for p in files_below(case_dir)} <= {"pkg.exe", "SETUP.LOG", "cwd", "temp", "out"}
