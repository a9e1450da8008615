"""The packages of the tools, made with cpack (cmake/Packaging.cmake): the
Debian package of sfxpack (with both stubs and sfxrun), unpacked into a
scratch root with `dpkg -x`, builds a working package with the stub it
brings and serves a CMake project through find_package(Sfx); the zip of
the Windows tools builds one with sfxpack.exe under Wine."""
import fcntl
import gzip
import os
import shutil
import struct
import subprocess
import tempfile
import zipfile
from pathlib import Path

import pytest

from conftest import ARCH, ARCHES, BUILD, PROGRAMS, ROOT, make_tree, run_stub, sfxpack, wine_run, winpath
from kits.handoffkit import read_record


# The stubs and the Windows halves of sfxpack run as the Windows trees built
# them (cpack packs the trees, not dist/).
BUILT = {f"sfxstub{arch.suffix}.exe": arch.tree / f"sfxstub{arch.suffix}.exe" for arch in ARCHES.values()}
BUILT.update({f"sfxrun{arch.suffix}.exe": arch.tree / "sfxpack" / f"sfxrun{arch.suffix}.exe"
              for arch in ARCHES.values()})
TOOLCHAIN = ROOT / "cmake" / ("mingw-i686.cmake" if ARCH.name == "x86" else "mingw-x86_64.cmake")


def run(*command, cwd=None, env=None, preexec_fn=None) -> subprocess.CompletedProcess:
    result = subprocess.run([str(c) for c in command], capture_output=True, text=True, cwd=cwd,
                            env=dict(os.environ, **(env or {})), preexec_fn=preexec_fn)
    assert result.returncode == 0, f"{' '.join(map(str, command))}: {result.stdout}{result.stderr}"
    return result


def cpack(tree: Path, generator: str, out: Path, env=None, preexec_fn=None) -> Path:
    # One cpack at a time in a tree: each builds its preinstall target and
    # writes the tree's install manifest.
    with open(tree / "cpack.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        run("cpack", "-G", generator, "-B", out, cwd=tree, env=env, preexec_fn=preexec_fn)
    [package] = list(out.glob("*.deb" if generator == "DEB" else "*.zip"))
    return package


def payload(case_dir: Path) -> Path:
    tree = make_tree(case_dir / "payload", {"DATA/A.TXT": "a" * 5000})
    shutil.copy(PROGRAMS / "setuprec.exe", tree / "SETUP.EXE")
    return tree


def check_runs(package: Path, case_dir: Path):
    assert sfxpack("test", package).returncode == 0
    record_path = case_dir / "record.txt"
    result = run_stub(package, "-s", cwd=case_dir, env={"SFXREC_FILE": winpath(record_path)})
    assert result.exit_code == 0
    record = read_record(record_path)
    assert record and record.complete and "DATA\\A.TXT" in record.files


def test_debian_package_installs_sfxpack_with_its_stub(case_dir):
    deb = cpack(BUILD / "native", "DEB", case_dir / "cpack")
    fields = run("dpkg-deb", "--field", deb, "Package", "Version", "Depends").stdout
    assert "Package: sfxpack" in fields and "Version: 0.1.0" in fields and "libc6" in fields

    root = case_dir / "root"
    run("dpkg", "-x", deb, root)
    program = root / "usr" / "bin" / "sfxpack"
    assert os.readlink(program) == "../lib/sfx/sfxpack"
    # Both stubs beside it, and sfxpack run's Windows halves too.
    for name, built in BUILT.items():
        assert (root / "usr/lib/sfx" / name).read_bytes() == built.read_bytes(), name
    assert {p.name for p in (root / "usr/share/cmake/Sfx").iterdir()} == \
        {"SfxConfig.cmake", "SfxConfigVersion.cmake", "SfxPackage.cmake"}

    # Through the link in bin, with no --stub: sfxpack finds the stub beside
    # its real file.
    package = case_dir / "package.exe"
    run(program, "build", "-o", package, "--arch", ARCH.name, "--setup", "SETUP.EXE", "--product", "Zolvane Demo",
        payload(case_dir))
    check_runs(package, case_dir)

    # A project finds the installed module and, through it, the installed
    # sfxpack. (Its cross toolchain confines package searches to its own
    # root, so the module's folder is given.)
    source = case_dir / "user"
    shutil.copytree(ROOT / "examples" / "cmake-user", source)
    build = case_dir / "user-build"
    run("cmake", "-S", source, "-B", build, f"-DCMAKE_TOOLCHAIN_FILE={TOOLCHAIN}",
        f"-DSfx_DIR={root / 'usr/share/cmake/Sfx'}")
    cache = (build / "CMakeCache.txt").read_text()
    assert f"SFX_PACK_EXECUTABLE:FILEPATH={program}" in cache
    run("cmake", "--build", build)
    assert sfxpack("test", build / "hello-setup.exe").returncode == 0


@pytest.mark.wine_free
def test_debian_package_has_its_manual_completion_and_documents_and_passes_lintian(case_dir):
    deb = cpack(BUILD / "native", "DEB", case_dir / "cpack")
    root = case_dir / "root"
    run("dpkg", "-x", deb, root)
    program = root / "usr/lib/sfx/sfxpack"
    # The manual page is the program's own help, every subcommand's.
    page = gzip.decompress((root / "usr/share/man/man1/sfxpack.1.gz").read_bytes()).decode()
    text = page.replace("\\&", "").replace("\\-", "-").replace("\\e", "\\")
    for command in ([], ["build"], ["list"], ["test"], ["extract"], ["run"]):
        assert run(program, *command, "--help").stdout.rstrip("\n") in text, command
    # Completion takes the options from that same help: sfxpack's own, not
    # the stub's that its notes speak of (-s, -f2..., -p..., -sms).
    script = root / "usr/share/bash-completion/completions/sfxpack"

    def completed(*words):
        return run("bash", "-c", f'source "{script}"; COMP_WORDS=("{program}" {" ".join(words)}); '
                   f'COMP_CWORD={len(words)}; _sfxpack; printf "%s\\n" "${{COMPREPLY[@]}}"').stdout.split()

    assert completed("build", "--exc") == ["--exclude", "--exclude-from"]
    stubs_options = {"-s", "-sms", "-p", "-f", "-f2"}
    for command, some in (("build", {"-o", "--output", "--setup", "--exclude", "--include", "-q", "--arch"}),
                          ("run", {"--env", "--map", "--map-rw", "--timeout", "--json", "--password-file"})):
        offered = set(completed(command, "-"))
        assert some <= offered and not offered & stubs_options, (command, offered)
        assert all(option in run(program, "help", command).stdout for option in offered), offered
    assert completed("build", "--elevation", '""') == ["asInvoker", "highestAvailable", "requireAdministrator"]
    assert "--icon FILE" in text and "--version-text KEY=VALUE" in text
    doc = root / "usr/share/doc/sfxpack"
    copyright_text = (doc / "copyright").read_text()
    assert "Files: *" in copyright_text
    # Every program that links zlib is named in zlib's paragraph: sfxpack
    # through the shared library, each stub by the inflate it carries (its
    # table of length bases).
    length_bases = struct.pack("<31H", 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59,
                               67, 83, 99, 115, 131, 163, 195, 227, 258, 0, 0)

    def links_zlib(program: Path) -> bool:
        data = program.read_bytes()
        if data[:4] == b"\x7fELF":
            return "libz.so" in run("readelf", "-d", program).stdout
        return length_bases in data

    with_zlib = {f"usr/lib/sfx/{p.name}" for p in (root / "usr/lib/sfx").iterdir() if links_zlib(p)}
    zlib_paragraph = [part for part in copyright_text.split("\n\n") if "License: Zlib" in part]
    [files_line] = [line for line in zlib_paragraph[0].splitlines() if line.startswith("Files:")]
    assert set(files_line.split()[1:]) == with_zlib
    assert with_zlib >= {"usr/lib/sfx/sfxpack", "usr/lib/sfx/sfxstub.exe", "usr/lib/sfx/sfxstub64.exe"}
    changelog = gzip.decompress((doc / "changelog.gz").read_bytes()).decode()
    assert changelog.startswith("sfxpack (0.1.0) ")
    lint = subprocess.run(["lintian", "--tag-display-limit", "0", str(deb)], capture_output=True, text=True)
    assert not [line for line in lint.stdout.splitlines() if line.startswith(("E:", "W:"))], lint.stdout


def windows_tools(case_dir: Path) -> Path:
    """The zip of the Windows tools, unpacked below case_dir: its folder."""
    archive = cpack(BUILD / "cross", "ZIP", case_dir / "cpack")
    with zipfile.ZipFile(archive) as opened:
        names = sorted(name.split("/", 1)[1] for name in opened.namelist() if not name.endswith("/"))
        assert names == ["cmake/SfxConfig.cmake", "cmake/SfxConfigVersion.cmake", "cmake/SfxPackage.cmake",
                         "sfxpack.exe", "sfxstub.exe", "sfxstub64.exe"]
        opened.extractall(case_dir / "tools")
    [tools] = list((case_dir / "tools").iterdir())
    for name in ("sfxstub.exe", "sfxstub64.exe"):
        assert (tools / name).read_bytes() == BUILT[name].read_bytes(), name
    return tools


@pytest.mark.wine_free
def test_zip_of_the_windows_tools_carries_both_stubs(case_dir):
    windows_tools(case_dir)


# The zip's sfxpack.exe is a 32-bit program: it runs where 32-bit programs do.
@pytest.mark.arch("x86")
def test_zip_of_the_windows_tools_builds_a_package_of_either_stub(case_dir):
    tools = windows_tools(case_dir)
    # sfxpack.exe under Wine, with the stubs beside it. Short paths keep the
    # setup program's command line within its 127 characters.
    short = Path(tempfile.mkdtemp(prefix="sfx", dir="/tmp"))
    try:
        for arch in ARCHES:
            package = short / f"p-{arch}.exe"
            result = wine_run(tools / "sfxpack.exe", "build", "-o", winpath(package), "--arch", arch,
                              "--setup", "SETUP.EXE", winpath(payload(case_dir)))
            assert result.returncode == 0, result.stderr
            assert f"{arch} stub" in sfxpack("test", package).stdout
        check_runs(short / "p-x86.exe", case_dir)
    finally:
        shutil.rmtree(short, ignore_errors=True)
