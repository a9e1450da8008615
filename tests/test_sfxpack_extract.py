"""sfxpack extract: the files the stub would write, the password's gate,
and a folder that is never written outside of or through, all or nothing."""
import os
from pathlib import Path

import pytest

from conftest import STUB, build_package, make_tree, run_stub, sfxpack
from kits import rawpkg
from kits.sfxpackkit import MTIME, TREE_1252, as_bytes, good_zip, hand_made, listing, read_tree

# Most of these tests start no Windows program; those that do say so.
pytestmark = pytest.mark.wine_free


# ---------------------------------------------------------------------------
# What extract writes


@pytest.mark.wine_free(False)
def test_stub_extracts_what_sfxpack_extract_does(case_dir):
    # No setup command: the stub leaves the files in its working directory.
    source = make_tree(case_dir / "payload", TREE_1252)
    package = build_package(case_dir / "pkg.exe", source, "--source-root", "C:\\BUILD\\", "--mtime", MTIME)
    run = run_stub(package, "-s")
    assert run.exit_code == 0, run.stdout
    assert sfxpack("extract", package, "-d", case_dir / "out").returncode == 0
    assert read_tree(run.temp) == read_tree(case_dir / "out") == as_bytes(TREE_1252)


@pytest.mark.parametrize("how", ["option", "file", "environment"])
def test_password_sources_and_extract_gate(case_dir, how):
    source = make_tree(case_dir / "payload", {"a.txt": "a"})
    password_file = case_dir / "password.txt"
    password_file.write_text("s3cret\n")
    args, env = {"option": (["--password", "s3cret"], None),
                 "file": (["--password-file", password_file], None),
                 "environment": ([], {"SFXPACK_PASSWORD": "s3cret"})}[how]
    package = case_dir / "pkg.exe"
    sfxpack("build", "-o", package, "--stub", STUB, *args, source, env=env, check=True)
    assert listing(package)["password_set"] is True

    missing = sfxpack("extract", package, "-d", case_dir / "none", env={"SFXPACK_PASSWORD": ""})
    assert missing.returncode == 1 and "password" in missing.stderr
    wrong = sfxpack("extract", package, "-d", case_dir / "wrong", "--password", "S3CRET")
    assert wrong.returncode == 1 and "wrong password" in wrong.stderr
    assert not (case_dir / "wrong" / "a.txt").exists()
    right = sfxpack("extract", package, "-d", case_dir / "right", "--password-file", password_file)
    assert right.returncode == 0, right.stderr
    assert (case_dir / "right" / "a.txt").read_bytes() == b"a"


@pytest.mark.parametrize("names, extracted", [
    (["D:\\src\\SETUP.EXE"], ["SETUP.EXE"]),  # as list shows it
    (["d:/SRC/doc"], ["doc/a.txt", "doc/b.txt"]),
    (["D:\\src"], ["SETUP.EXE", "doc/a.txt", "doc/b.txt"]),
    (["doc\\b.txt", "setup.exe"], ["SETUP.EXE", "doc/b.txt"]),  # as it lies below -d
    (["src\\SETUP.EXE"], None),
])
def test_extract_names_as_list_shows_them_or_as_below_the_folder(case_dir, names, extracted):
    source = make_tree(case_dir / "payload", {"SETUP.EXE": "MZ", "doc/a.txt": "a", "doc/b.txt": "b"})
    package = build_package(case_dir / "pkg.exe", source, "--source-root", "D:\\src\\")
    assert "D:\\src\\SETUP.EXE" in sfxpack("list", package).stdout
    out = case_dir / "out"
    result = sfxpack("extract", package, "-d", out, *names)
    if extracted is None:
        assert result.returncode == 1
        assert result.stderr == f"sfxpack: {package}: {names[0]}: no such file or folder in the package\n"
        assert not out.exists()
    else:
        assert result.returncode == 0, result.stderr
        assert sorted(read_tree(out)) == extracted


# ---------------------------------------------------------------------------
# Names and folders that are not extract's to write


@pytest.mark.parametrize("name,entry", [
    (b"..\\..\\evil.txt", "evil.txt"),
    (b"C:\\evil.txt", "evil.txt"),
    (b"\\evil.txt", "evil.txt"),
    (b"sub\\evil.txt", "../../evil.txt"),
    (b"sub\\evil.txt", "/tmp/evil.txt"),
    (b"sub\\evil.txt", "C:/evil.txt"),
], ids=["dotdot-name", "drive-name", "absolute-name", "dotdot-entry", "absolute-entry", "drive-entry"])
def test_extract_refuses_names_outside_the_folder(case_dir, name, entry):
    package = hand_made(case_dir, [rawpkg.segment(name, rawpkg.zip_one(entry, b"gotcha"))])
    out = case_dir / "deep" / "er" / "out"
    result = sfxpack("extract", package, "-d", out)
    assert result.returncode == 1
    assert result.stderr.startswith(f"sfxpack: {package}: segment 1")
    written = [p for p in case_dir.rglob("evil.txt")]
    assert written == []
    assert not Path("/tmp/evil.txt").exists() or Path("/tmp/evil.txt").read_bytes() != b"gotcha"


def _plant_folder_link(out, outside):
    (out / "SUB").symlink_to(outside, target_is_directory=True)


def _plant_file_link(out, outside):
    (out / "SUB").mkdir()
    (out / "SUB" / "A.TXT").symlink_to(outside / "x")


def _plant_hard_link(out, outside):
    (out / "SUB").mkdir()
    os.link(outside / "x", out / "SUB" / "A.TXT")


def _plant_file(out, outside):
    make_tree(out, {"SUB/A.TXT": "old"})


@pytest.mark.parametrize("plant, options, message, result", [
    # A link below -d is never written through, on the way or at the end.
    (_plant_folder_link, [], "out/SUB: is a symbolic link, which extract does not follow", None),
    (_plant_folder_link, ["--overwrite"], "out/SUB: is a symbolic link, which extract does not follow", None),
    (_plant_file_link, [], "out/SUB/A.TXT: exists (--overwrite replaces it)", None),
    (_plant_file_link, ["--overwrite"], None, "new"),
    (_plant_hard_link, ["--overwrite"], None, "new"),
    # A file that is there already stays unless --overwrite is given.
    (_plant_file, [], "out/SUB/A.TXT: exists (--overwrite replaces it)", "old"),
    (_plant_file, ["--overwrite"], None, "new"),
], ids=["folder-link", "folder-link-overwrite", "file-link", "file-link-overwrite", "hard-link-overwrite",
        "existing-file", "existing-file-overwrite"])
def test_extract_never_writes_through_what_the_folder_holds(case_dir, plant, options, message, result):
    package = hand_made(case_dir, [rawpkg.segment(b"SUB\\A.TXT", rawpkg.zip_one("A.TXT", b"new"))])
    outside = make_tree(case_dir / "outside", {"x": "outside"})
    out = case_dir / "out"
    out.mkdir()
    plant(out, outside)

    extracted = sfxpack("extract", package, "-d", "out", *options, cwd=case_dir)
    if message:
        assert extracted.returncode == 1
        assert extracted.stderr == f"sfxpack: {package}: segment 1 (SUB\\A.TXT): {message}\n"
    else:
        assert extracted.returncode == 0, extracted.stderr
    assert read_tree(outside) == {"x": b"outside"}
    target = out / "SUB" / "A.TXT"
    if result is None:
        assert not target.is_file() or target.is_symlink()
    else:
        assert not target.is_symlink() and target.read_text() == result


def test_extract_writes_all_or_nothing(case_dir):
    # A file in the way of the last segment: the files and folders written
    # before it go again, so that a second run into a clean folder works.
    package = hand_made(case_dir, [rawpkg.segment(b"A\\1.txt", good_zip("1.txt")),
                                   rawpkg.segment(b"B\\C\\2.txt", good_zip("2.txt")),
                                   rawpkg.segment(b"Z\\3.txt", good_zip("3.txt"))])
    out = make_tree(case_dir / "out", {"Z/3.txt": "mine"})
    extracted = sfxpack("extract", package, "-d", out)
    assert extracted.returncode == 1
    assert extracted.stderr.endswith("segment 3 (Z\\3.txt): " + f"{out}/Z/3.txt: exists (--overwrite replaces it)\n")
    assert read_tree(out) == {"Z/3.txt": b"mine"} and sorted(p.name for p in out.iterdir()) == ["Z"]
    again = sfxpack("extract", package, "-d", out, "--overwrite")
    assert (again.returncode, again.stdout) == (0, f"3 files extracted to {out}\n")
