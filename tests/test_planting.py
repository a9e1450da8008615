"""A DLL planted beside the package: a package is often started from a
download folder that holds whatever else was downloaded. The stub must not
load a uxtheme.dll it finds there (user32 loads that DLL by name once the
program runs). Wine prefers its own built-in DLLs, so the runs here ask it
for native ones first, as Windows does for a DLL that is not a known one."""
import shutil

import pytest

from conftest import PROGRAMS, run_stub
from kits import rawpkg
from kits.extractkit import STUB

PREFER_NATIVE = {"WINEDLLOVERRIDES": "mscoree,mshtml=;uxtheme=n,b"}


@pytest.fixture
def download_folder(case_dir):
    """A folder with a planted uxtheme.dll, shown to be loaded by a program
    that does not protect itself; returns (folder, marker)."""
    folder = case_dir / "Downloads"
    folder.mkdir()
    shutil.copy(PROGRAMS / "planted" / "uxtheme.dll", folder)
    marker = folder / "uxtheme.dll.loaded"
    shutil.copy(PROGRAMS / "faults.exe", folder)
    run = run_stub(folder / "faults.exe", "window", unix_env=PREFER_NATIVE, case=case_dir)
    assert run.exit_code == 0
    if not marker.exists():
        pytest.skip("Wine does not load a DLL planted beside a program here: nothing to prove")
    marker.unlink()
    (folder / "faults.exe").unlink()
    return folder, marker


@pytest.mark.parametrize("args", [["-s"], []], ids=["silent", "shown"])
def test_dll_planted_beside_the_package_is_not_loaded(case_dir, download_folder, args):
    folder, marker = download_folder
    exe = rawpkg.make_package(STUB, folder / "setup-package.exe",
                              [rawpkg.segment(b"A.TXT", rawpkg.zip_one("A.TXT", b"a"))])
    run = run_stub(exe, *args, unix_env=PREFER_NATIVE, case=case_dir)
    assert run.exit_code == 0
    assert (case_dir / "temp" / "A.TXT").read_bytes() == b"a"
    assert not marker.exists()
