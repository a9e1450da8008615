"""Packages at every deflate level, of files that deflate, files that do
not (stored), and files above the packer's split size, which are deflated
in pieces that join into one stream: sfxpack test passes on each and the
stub installs each byte for byte; the bytes do not depend on the number of
threads."""
import random
import struct
import zlib
from pathlib import Path

import pytest

from conftest import build_package, make_tree, sfxpack
from kits import rawpkg
from kits.extractkit import run_silent
from kits.sfxpackkit import listing, read_tree

SPLIT_SIZE = 8 << 20  # the packer's pieces, sfxpack/build/Packer.h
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
