"""The CMake module for users (cmake/SfxPackage.cmake, through
find_package(Sfx)): examples/cmake-user is configured for Windows with the
cross toolchain, built, and the package it makes installs its README under
Wine. The package is made again only when an input changed."""
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

from conftest import ARCH, DIST, ROOT, run_stub, sfxpack, winpath

EXAMPLE = ROOT / "examples" / "cmake-user"


def cmake(*args, cwd=None) -> subprocess.CompletedProcess:
    result = subprocess.run(["cmake", *map(str, args)], capture_output=True, text=True, cwd=cwd)
    assert result.returncode == 0, result.stdout + result.stderr
    return result


def configure_and_build(source, build, **definitions):
    toolchain = ROOT / "cmake" / ("mingw-i686.cmake" if ARCH.name == "x86" else "mingw-x86_64.cmake")
    cmake("-S", source, "-B", build, f"-DCMAKE_TOOLCHAIN_FILE={toolchain}",
          *(f"-D{key}={value}" for key, value in definitions.items()))
    return cmake("--build", build)


def check_package_installs(package, case_dir):
    assert sfxpack("test", package).returncode == 0
    listing = sfxpack("list", package, check=True).stdout
    assert "product:       Hello 1.0" in listing and "setup command: SETUP.EXE" in listing
    # The stub of the toolchain's Windows.
    assert f"stub:          {ARCH.name} stub" in listing
    # Short paths: the setup program's command line holds 127 characters,
    # the working folder and the target among them.
    short = Path(tempfile.mkdtemp(prefix="sfx", dir="/tmp"))
    try:
        target = short / "in"
        run = run_stub(package, "-s", winpath(target), temp=winpath(short), cwd=case_dir)
        assert run.exit_code == 0, (case_dir / "build" / "SETUP.LOG").read_text()
        assert (target / "README.TXT").read_bytes() == (EXAMPLE / "payload" / "README.TXT").read_bytes()
        assert {p.name for p in short.iterdir()} == {"in"}, "the package's files are removed"
    finally:
        shutil.rmtree(short, ignore_errors=True)


def test_example_project_builds_its_package(case_dir):
    source = case_dir / "source"
    shutil.copytree(EXAMPLE, source)
    build = case_dir / "build"
    configure_and_build(source, build, Sfx_DIR=ROOT / "cmake", SFX_PACK_EXECUTABLE=DIST / "sfxpack")
    package = build / "hello-setup.exe"
    check_package_installs(package, case_dir)

    # Nothing changed: the package stays as it is. A changed payload file
    # makes it again.
    made = package.stat().st_mtime_ns
    time.sleep(1.1)
    assert "Building setup package" not in cmake("--build", build).stdout
    assert package.stat().st_mtime_ns == made
    readme = source / "payload" / "README.TXT"
    readme.write_bytes(readme.read_bytes() + b"Changed.\r\n")
    assert "Building setup package" in cmake("--build", build).stdout
    assert package.stat().st_mtime_ns != made
    sfxpack("extract", package, "-d", case_dir / "out", check=True)
    assert (case_dir / "out" / "README.TXT").read_bytes() == readme.read_bytes()
