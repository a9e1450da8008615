#!/usr/bin/env python3
"""Writes the benchmark's payloads, the same bytes on every machine.

    payload.py main DIR       about 120 MB in about 200 files: source-like
                              text, already-compressed data, three 20 MB
                              files, many small files, empty files, two
                              levels of folders
    payload.py scale N DIR    N small source-like files in folders of 100

Every file gets the same modification time, so that archives made of the
tree are the same from run to run. A tree that is complete (its stamp names
this generator's version) is left as it is.
"""
import hashlib
import os
import random
import shutil
import sys
from pathlib import Path

MTIME = 1704164646  # 2024-01-02 03:04:06 UTC
MB = 1 << 20

WORDS = ("buffer count index length offset result status value entry record "
         "header table block chunk name path file folder size total limit "
         "window message handle flags mode state error code source target "
         "stream reader writer archive segment package descriptor option "
         "text line column row first last next prev left right begin end "
         "open close read write seek flush load store copy move find match").split()
TYPES = "int unsigned long char short size_t uint32_t uint16_t int64_t bool".split()


def identifier(rng: random.Random) -> str:
    first = rng.choice(WORDS)
    if rng.random() < 0.5:
        return first + rng.choice(WORDS).capitalize()
    return first


def source_lines(rng: random.Random):
    """An endless supply of C-like lines."""
    depth = 1
    while True:
        pad = "    " * depth
        kind = rng.random()
        if kind < 0.22:
            line = f"{pad}{rng.choice(TYPES)} {identifier(rng)} = {identifier(rng)} + {rng.randrange(100)};"
        elif kind < 0.38:
            line = f"{pad}if ({identifier(rng)} {rng.choice(['<', '>', '==', '!='])} {identifier(rng)}) {{"
            depth = min(depth + 1, 5)
        elif kind < 0.52 and depth > 1:
            depth -= 1
            line = "    " * depth + "}"
        elif kind < 0.64:
            args = ", ".join(identifier(rng) for _ in range(rng.randrange(1, 4)))
            line = f"{pad}{identifier(rng)}({args});"
        elif kind < 0.72:
            line = f"{pad}// {' '.join(rng.choice(WORDS) for _ in range(rng.randrange(3, 10)))}"
        elif kind < 0.80:
            line = f"{pad}return {identifier(rng)};"
        elif kind < 0.86:
            line = ""
        elif kind < 0.93:
            line = f"{pad}{identifier(rng)}[{rng.randrange(4096)}] = 0x{rng.getrandbits(32):08X};"
        else:
            depth = 1
            args = ", ".join(f"{rng.choice(TYPES)} {identifier(rng)}" for _ in range(rng.randrange(0, 4)))
            line = f"}}\n\nstatic {rng.choice(TYPES)} {identifier(rng).capitalize()}({args})\n{{"
        yield line


def source_text(seed: str, size: int) -> bytes:
    rng = random.Random(seed)
    parts, length = [], 0
    for line in source_lines(rng):
        parts.append(line)
        length += len(line) + 1
        if length >= size:
            break
    return ("\n".join(parts) + "\n").encode()[:size]


def compressed_data(seed: str, size: int) -> bytes:
    """Bytes with no redundancy left, as in media files or archives."""
    return random.Random(seed).randbytes(size)


def table_data(seed: str, size: int) -> bytes:
    """Fixed-width binary records: counters, small numbers, short words and
    some noise, which deflate brings to about two thirds."""
    rng = random.Random(seed)
    out = bytearray()
    record = 0
    noise = rng.randbytes(size // 4 + 64)
    at = 0
    while len(out) < size:
        out += record.to_bytes(4, "little")
        out += rng.randrange(1000).to_bytes(2, "little")
        out += bytes(rng.choice(WORDS)[:6].ljust(6), "ascii")
        out += noise[at:at + 4]
        at += 4
        record += 1
    return bytes(out[:size])


def main_files():
    """(name, kind, size) for the main payload, in a fixed order."""
    files = [
        ("big/sources.c", "text", 20 * MB),
        ("big/media.bin", "random", 20 * MB),
        ("big/table.dat", "table", 20 * MB),
    ]
    modules = ["core", "net", "ui", "store"]
    for i in range(24):
        files.append((f"src/{modules[i % 4]}/unit{i:02}.c", "text", 700_000 + 37_000 * i))
    for i in range(20):
        files.append((f"assets/packed/pack{i:02}.bin", "random", 1_000_000 + 40_000 * i))
    for i in range(5):
        files.append((f"data/tables/t{i}.dat", "table", 900_000 + 50_000 * i))
    rng = random.Random("small files")
    for i in range(140):
        folder = ["docs", "docs/notes", "src/include", "src/core/gen", "conf"][i % 5]
        files.append((f"{folder}/f{i:03}.txt", "text", rng.randrange(200, 40_000)))
    for i in range(6):
        files.append((f"{['conf', 'docs/notes', 'src/include'][i % 3]}/empty{i}.txt", "text", 0))
    return files


def scale_files(count: int):
    return [(f"d{i // 100:03}/f{i:05}.txt", "text", 600 + (i * 7919) % 1400) for i in range(count)]


MAKERS = {"text": source_text, "random": compressed_data, "table": table_data}


def write_tree(root: Path, files) -> None:
    version = hashlib.sha256(Path(__file__).read_bytes()).hexdigest()[:16] + f" {len(files)}"
    stamp = root.parent / (root.name + ".stamp")
    if root.is_dir() and stamp.exists() and stamp.read_text() == version:
        return
    shutil.rmtree(root, ignore_errors=True)
    stamp.unlink(missing_ok=True)
    for name, kind, size in files:
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(MAKERS[kind](name, size) if size else b"")
        os.utime(path, (MTIME, MTIME))
    stamp.write_text(version)


def main(argv) -> int:
    if len(argv) == 3 and argv[1] == "main":
        write_tree(Path(argv[2]), main_files())
    elif len(argv) == 4 and argv[1] == "scale":
        write_tree(Path(argv[3]), scale_files(int(argv[2])))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
