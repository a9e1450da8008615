#!/usr/bin/env python3
"""Writes the tree that build_bench.sh packs: about SIZE_MB megabytes in a
mix that looks like a setup payload, the same bytes on every machine.

    build_tree.py DIR [SIZE_MB]

Mix by bytes: source-like text in many small and medium files (55%), one
large log-like text file (20%), tables that deflate moderately (10%),
already-compressed data that does not deflate (15%), plus empty files and
three levels of folders. A tree whose stamp matches is left as it is.
"""
import os
import random
import sys
from pathlib import Path

MTIME = 1704164646
VERSION = "1"
WORDS = ("buffer count index length offset result status value entry record header table block chunk "
         "name path file folder size total limit window message handle flags mode state error code "
         "source target stream reader writer archive segment package descriptor option text line").split()


def text(rng: random.Random, size: int) -> bytes:
    lines, length = [], 0
    while length < size:
        depth = rng.randrange(1, 5)
        words = " ".join(rng.choice(WORDS) for _ in range(rng.randrange(2, 9)))
        line = "    " * depth + rng.choice(["if (%s) {", "%s;", "// %s", "return %s;", "int %s = 0;"]) % words
        lines.append(line)
        length += len(line) + 2
    return ("\r\n".join(lines)).encode()[:size]


def table(rng: random.Random, size: int) -> bytes:
    rows = bytearray()
    value = 0
    while len(rows) < size:
        value = (value + rng.randrange(0, 50)) & 0xFFFFFFFF
        rows += value.to_bytes(4, "little") + rng.randrange(0, 16).to_bytes(2, "little")
    return bytes(rows[:size])


def files(total: int):
    rng = random.Random(20240102)
    plan = []
    budget_text = total * 55 // 100
    i = 0
    while budget_text > 0:
        size = min(budget_text, int(rng.lognormvariate(9.5, 1.3)))
        folder = f"src/module{i % 13:02}/part{i % 5}"
        plan.append((f"{folder}/file{i:04}.c", "text", size))
        budget_text -= size
        i += 1
    plan.append(("logs/install-history.log", "text", total * 20 // 100))
    for j in range(4):
        plan.append((f"data/table{j}.bin", "table", total * 10 // 100 // 4))
    for j in range(6):
        plan.append((f"media/clip{j}.cab", "random", total * 15 // 100 // 6))
    for j in range(5):
        plan.append((f"empty/placeholder{j}.txt", "text", 0))
    return plan


def main(argv) -> int:
    if len(argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    root = Path(argv[1])
    total = int(argv[2] if len(argv) == 3 else 100) << 20
    stamp = root / ".stamp"
    want = f"{VERSION} {total}"
    if stamp.exists() and stamp.read_text() == want:
        return 0
    if root.exists():
        import shutil
        shutil.rmtree(root)
    for index, (name, kind, size) in enumerate(files(total)):
        rng = random.Random(index)
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        if kind == "text":
            data = text(rng, size)
        elif kind == "table":
            data = table(rng, size)
        else:
            data = rng.randbytes(size)
        path.write_bytes(data)
        os.utime(path, (MTIME, MTIME))
    stamp.write_text(want)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
