"""Packages at every deflate level, of files that deflate, files that do
not (stored), and files above the packer's split size, which are deflated
in pieces that join into one stream: sfxpack test passes on each and the
stub installs each byte for byte; the bytes do not depend on the number of
threads, nor on whether sfxpack or sfxpack.exe (with the libdeflate built
for Windows) wrote them."""
import random
import resource
import shutil
import struct
import subprocess
import zlib
from pathlib import Path

import pytest

from conftest import DIST, SFXPACK_EXE, STUB, build_package, make_tree, sfxpack, wine_run, winpath
from kits import rawpkg
from kits.extractkit import run_silent
from kits.sfxpackkit import listing, read_tree

SPLIT_SIZE = 8 << 20  # the packer's pieces, sfxpack/pack/Packer.h
# Every piece but the last ends in an empty stored block: its length fields.
JOIN = b"\x00\x00\xff\xff"


def text(rng: random.Random, size: int) -> bytes:
    words = "setup package segment archive stub descriptor window message handle flags mode".split()
    lines, length = [], 0
    while length < size:
        line = " ".join(rng.choice(words) for _ in range(rng.randrange(3, 12))) + f" {rng.randrange(100000)}\r\n"
        lines.append(line)
        length += len(line)
    return "".join(lines).encode()[:size]


@pytest.fixture(scope="module")
def payload(tmp_path_factory) -> Path:
    rng = random.Random(35)
    return make_tree(tmp_path_factory.mktemp("levels") / "payload", {
        "readme.txt": text(rng, 300000),
        "one.txt": b"x",
        "empty.txt": b"",
        "media/clip.bin": rng.randbytes(100000),
        "big/log.txt": text(rng, 2 * SPLIT_SIZE + 12345),  # three pieces
        "big/cab.bin": rng.randbytes(SPLIT_SIZE + 7),  # two pieces, stored after all
    })


def archives(package: Path) -> dict:
    info = listing(package)
    found = rawpkg.read_segments(package.read_bytes(), info["data_offset"], info["segment_count"])
    return {name.decode("cp1252"): archive for name, _, archive in found}


@pytest.mark.wine_free
def test_a_split_file_gives_the_same_bytes_at_any_thread_count(payload, case_dir):
    one = build_package(case_dir / "one.exe", payload, "--mtime", "1700000000", "-j", "1")
    eight = build_package(case_dir / "eight.exe", payload, "--mtime", "1700000000", "-j", "8")
    assert one.read_bytes() == eight.read_bytes()
    # The file of three pieces is one stream with two joins in it.
    log = archives(one)["big\\log.txt"]
    assert log.count(JOIN) >= 2
    entry = next(s for s in listing(one)["segments"] if s["name"] == "big\\log.txt")
    name_length, extra_length = struct.unpack_from("<HH", log, 26)
    data = log[30 + name_length + extra_length:][:entry["packed_size"]]
    assert zlib.decompress(data, -15) == (payload / "big" / "log.txt").read_bytes()


@pytest.mark.wine_free
def test_too_many_threads_for_the_memory_at_level_12_say_so(case_dir):
    # Levels 10 to 12 take about 9 MB a thread: 256 of them do not fit in
    # 1 GiB of address space (nor in a 32-bit sfxpack.exe), 8 do.
    tree = make_tree(case_dir / "many", {f"f{i:03}.txt": f"file {i}\n" for i in range(300)})

    def limited():
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
    command = [DIST / "sfxpack", "build", "-o", case_dir / "pkg.exe", "--stub", STUB, "--level", "12", tree]
    crowded = subprocess.run([str(c) for c in command + ["-j", "256"]], preexec_fn=limited, capture_output=True,
                             text=True)
    assert crowded.returncode == 1
    assert crowded.stderr.splitlines() == [
        "sfxpack: not enough memory to deflate at level 12 on 256 threads; -j takes fewer",
        "sfxpack: 1 problem, no package written"]
    assert not (case_dir / "pkg.exe").exists()
    fewer = subprocess.run([str(c) for c in command + ["-j", "8"]], preexec_fn=limited, capture_output=True, text=True)
    assert fewer.returncode == 0, fewer.stderr


@pytest.mark.parametrize("level", ["0", "1", "6", None, "9", "12"], ids=lambda l: f"level-{l or 'default'}")
def test_every_level_passes_the_test_and_installs(payload, case_dir, level):
    package = build_package(case_dir / "pkg.exe", payload, *(["--level", level] if level else []))
    checked = sfxpack("test", package)
    assert checked.returncode == 0, checked.stderr
    methods = {s["name"]: s["method"] for s in listing(package)["segments"]}
    deflated = {"readme.txt", "big\\log.txt"} if level != "0" else set()
    assert {name for name, method in methods.items() if method == "deflated"} == deflated
    run, log = run_silent(package)
    assert (run.exit_code, log) == (0, [])
    extracted = {name.lower(): data for name, data in read_tree(run.temp).items()}
    assert extracted == {name.lower(): data for name, data in read_tree(payload).items()}


@pytest.mark.parametrize("level", [None, "12"], ids=["default", "level-12"])
def test_the_windows_build_gives_the_same_bytes(payload, case_dir, level):
    tools = case_dir / "tools"
    tools.mkdir()
    for program in (SFXPACK_EXE, DIST / "sfxstub.exe", DIST / "sfxstub64.exe"):
        shutil.copy(program, tools)
    options = ["--mtime", "1700000000", *(["--level", level] if level else [])]
    # Both take the stub beside them.
    linux = case_dir / "linux.exe"
    sfxpack("build", "-o", linux, *options, payload, check=True)
    windows = case_dir / "windows.exe"
    run = wine_run(tools / SFXPACK_EXE.name, "build", "-o", winpath(windows), *options, winpath(payload))
    assert run.returncode == 0, run.stderr
    assert windows.read_bytes() == linux.read_bytes()
