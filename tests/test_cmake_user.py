"""The CMake module for users (cmake/SfxPackage.cmake, through
find_package(Sfx)): examples/cmake-user is configured for Windows with the
cross toolchain, built, and the package it makes installs its README under
Wine. The package is made again only when an input changed. ADD, EXCLUDE,
FOLLOW_LINKS, ICON, the version numbers and texts and ELEVATION reach
sfxpack as its options."""
import json
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from conftest import ARCH, DIST, ROOT, run_stub, sfxpack, winpath
from kits.icons import vendor_icon
from kits.sfxpackkit import listing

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
    # makes it again: its time is set a second past the package's, so that
    # a file system's coarse times cannot hide the change.
    made = package.stat().st_mtime_ns
    assert "Building setup package" not in cmake("--build", build).stdout
    assert package.stat().st_mtime_ns == made
    readme = source / "payload" / "README.TXT"
    readme.write_bytes(readme.read_bytes() + b"Changed.\r\n")
    os.utime(readme, ns=(made + 1_000_000_000, made + 1_000_000_000))
    assert "Building setup package" in cmake("--build", build).stdout
    assert package.stat().st_mtime_ns != made
    sfxpack("extract", package, "-d", case_dir / "out", check=True)
    assert (case_dir / "out" / "README.TXT").read_bytes() == readme.read_bytes()


@pytest.mark.wine_free
def test_add_exclude_and_follow_links_reach_sfxpack(case_dir):
    source = case_dir / "source"
    (source / "files").mkdir(parents=True)
    (source / "files" / "a.txt").write_text("a")
    (source / "files" / "a.bak").write_text("backup")
    (source / "shared").mkdir()
    (source / "shared" / "lib.txt").write_text("lib")
    (source / "files" / "linked").symlink_to(source / "shared")
    (source / "tools").mkdir()
    (source / "tools" / "tool.txt").write_text("tool")
    (source / "CMakeLists.txt").write_text(f"""
cmake_minimum_required(VERSION 3.20)
project(options NONE)
include({ROOT / 'cmake' / 'SfxPackage.cmake'})
sfx_add_package(NAME options ALL FILES files ADD tools/tool.txt bin tools doc/tools
                EXCLUDE "*.bak" FOLLOW_LINKS)
""")
    build = case_dir / "build"
    cmake("-S", source, "-B", build, f"-DSFX_PACK_EXECUTABLE={DIST / 'sfxpack'}")
    cmake("--build", build)
    listing = sfxpack("list", "--json", build / "options.exe", check=True).stdout
    names = [s["name"] for s in json.loads(listing)["segments"]]
    assert names == ["a.txt", "bin\\tool.txt", "doc\\tools\\tool.txt", "linked\\lib.txt"]


@pytest.mark.wine_free
def test_icon_version_and_elevation_reach_sfxpack(case_dir):
    source = case_dir / "source"
    (source / "files").mkdir(parents=True)
    (source / "files" / "a.txt").write_text("a")
    icon = source / "art" / "vendor.ico"
    icon.parent.mkdir()
    icon.write_bytes(vendor_icon(sizes=(16, 32)))
    (source / "CMakeLists.txt").write_text(f"""
cmake_minimum_required(VERSION 3.20)
project(vendor NONE)
include({ROOT / 'cmake' / 'SfxPackage.cmake'})
sfx_add_package(NAME vendor ALL FILES files PRODUCT "Vendor App" ICON art/vendor.ico
                FILE_VERSION 1.2.3.4 PRODUCT_VERSION 1.2.0.0 ELEVATION requireAdministrator
                VERSION_TEXTS "CompanyName=Zolvane Tools Ltd" "LegalCopyright=\u00a9 2026 Zolvane Tools Ltd")
""", encoding="utf-8")
    build = case_dir / "build"
    cmake("-S", source, "-B", build, f"-DSFX_PACK_EXECUTABLE={DIST / 'sfxpack'}")
    cmake("--build", build)
    resources = listing(build / "vendor.exe")["resources"]
    assert [(image["width"], image["bits"]) for image in resources["icon"]] == [(16, 32), (32, 32)]
    assert resources["elevation"] == "requireAdministrator"
    version = resources["version"]
    assert (version["file_version"], version["product_version"]) == ("1.2.3.4", "1.2.0.0")
    assert {key: version["texts"][key] for key in ("CompanyName", "LegalCopyright", "ProductName")} == {
        "CompanyName": "Zolvane Tools Ltd", "LegalCopyright": "\u00a9 2026 Zolvane Tools Ltd",
        "ProductName": "Vendor App"}
    # A new icon makes the package again.
    icon.write_bytes(vendor_icon(sizes=(48,)))
    assert "Building setup package" in cmake("--build", build).stdout
    resources = listing(build / "vendor.exe")["resources"]
    assert [image["width"] for image in resources["icon"]] == [48]
