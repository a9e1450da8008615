#!/usr/bin/env python3
"""How small sfxpack packs and how fast, beside the peers; and how much
faster one large file builds on several threads. Run through `./sfx bench`
(bench/run.sh: `./sfx bench sizes`, `./sfx bench threads`, or both within
`./sfx bench`), which has built dist/.

sizes: four payloads, each packed by sfxpack at its default level and at
--level 12, by `zip -r -9`, by 7-Zip's zip at -mx9 and by NSIS at its
default (zlib, bench/nsis.nsi): the benchmark payload (bench/payload.py),
the machine's Python tree (/usr/lib/python3), its /usr/share/doc (a tree
made in its likeness where that folder is nearly empty) and the largest
shared libraries of /usr/lib/MULTIARCH up to about 188 MB. The trees are
copied first, with what sfxpack cannot pack left out for every builder
alike: links to folders, and of the names that Windows cannot hold or takes
for one file, all but the first. Every builder runs on the builders' cores
(SFX_BENCH_BUILD_CORES, default 0-3; sfxpack with -j and 7-Zip with -mmt as
many; zip and makensis use one), SFX_BENCH_PACK_RUNS times (default 3), all
interleaved, after one round that is not counted; the median is quoted. The
sizes are the same in every run (checked). SFX_BENCH_BEFORE=PATH adds an
sfxpack of another commit at its own default level, side by side (with the
same stub), and the median of the rounds' ratios of the two. The pieces'
cost, for the files that sfxpack deflates in pieces, is their packed size
against one libdeflate stream of the whole file at the same level (through
libdeflate.so).

ladder: the benchmark payload packed by sfxpack at every level from 1 to
12 (and by SFX_BENCH_BEFORE's sfxpack), on the builders' cores, interleaved
the same way: what each level costs in time and gains in size. Part of
sizes; `packing.py ladder` runs it alone.

threads: the largest shared library of at least 100 MB (else a generated
file of 100 MB) built with -j 1 and with -j N (SFX_BENCH_THREADS, default
8) on N cores (the first N of SFX_BENCH_THREAD_CORES, default 0-7),
alternately, SFX_BENCH_RUNS times (default 5); the medians and their ratio
are quoted, with the machine's load average before and after.

Both print their tables and write them to bench/results.md (or
SFX_BENCH_RESULTS) between their markers.
"""
import ctypes
import gzip
import json
import os
import platform
import random
import re
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench import core_list, say, write_results  # noqa: E402  (one reader of core lists, one writer of results.md)

ROOT = Path(os.environ["SFX_ROOT"])
BUILD = Path(os.environ["SFX_BUILD_DIR"])
DIST = Path(os.environ["SFX_DIST_DIR"])
WORK = BUILD / "bench" / "packing"
PACK_RUNS = int(os.environ.get("SFX_BENCH_PACK_RUNS", "3"))
THREAD_RUNS = int(os.environ.get("SFX_BENCH_RUNS", "5"))
THREADS = int(os.environ.get("SFX_BENCH_THREADS", "8"))
BEFORE = os.environ.get("SFX_BENCH_BEFORE")
SFXPACK = DIST / "sfxpack"
STUB = DIST / "sfxstub.exe"
MTIME = "1704164646"
SPLIT_SIZE = 8 << 20  # sfxpack/pack/Packer.h
DEFAULT_LEVEL = 7     # sfxpack/Commands.h
# The extended timestamp block of a file with a time, in both of its headers
# (format/ZipWriter.h): before's packages had none.
EXTENDED_TIME_BYTES = 2 * 9
BEST_LEVEL = 12
LIBRARY_SET = 188_000_000
# Names that Windows keeps for devices, with or without an extension.
DEVICES = {"con", "prn", "aux", "nul"} | {f"{d}{i}" for d in ("com", "lpt") for i in range(1, 10)}


def cores(variable: str, default: str) -> list:
    """The cores of a setting, in order, from a core list as taskset takes it."""
    return sorted(core_list(os.environ.get(variable, default)))


def cores_text(numbers) -> str:
    return ",".join(str(n) for n in numbers)


def load() -> str:
    return " / ".join(f"{x:.1f}" for x in os.getloadavg())


# ---- the payloads -------------------------------------------------------------

def packable(relative: Path, seen: set) -> bool:
    """Whether sfxpack can pack the file under this name beside those seen
    (case-folded names, which it adds to)."""
    for part in relative.parts:
        stem = part.split(".", 1)[0].lower()
        try:
            part.encode("cp1252")
        except UnicodeEncodeError:
            return False
        if (any(c in '<>:"|?*\\' or ord(c) < 32 for c in part) or part.endswith((".", " "))
                or stem in DEVICES):
            return False
    folded = str(relative).lower()
    if folded in seen:
        return False
    seen.add(folded)
    return True


def copy_tree(source: Path, target: Path, limit_files=None) -> Path:
    """The regular files below source (links to files as the files), with
    what packable refuses left out; hard links where the file system allows."""
    if target.exists():
        shutil.rmtree(target)
    seen = set()
    for folder, folders, files in os.walk(source):
        folders[:] = sorted(d for d in folders if not os.path.islink(os.path.join(folder, d)))
        for name in sorted(files):
            path = Path(folder) / name
            relative = path.relative_to(source)
            if not path.is_file() or not os.access(path, os.R_OK) or not packable(relative, seen):
                continue
            out = target / relative
            out.parent.mkdir(parents=True, exist_ok=True)
            try:
                os.link(path.resolve(), out)
            except OSError:
                shutil.copyfile(path, out)
    return target


def doc_likeness(target: Path) -> Path:
    """A tree in the likeness of /usr/share/doc: about 6,800 files of 800
    packages, plain texts (copyright, README) and gzip-compressed ones
    (changelogs), about 130 MB; the same bytes on every machine."""
    if target.exists():
        shutil.rmtree(target)
    rng = random.Random("doc")
    words = ("the software is provided as is without warranty of any kind license copyright holders "
             "permission granted free charge person obtaining copy files deal restriction rights use "
             "fixed bug release upload new upstream version debian package closes changelog").split()

    def text(size: int) -> bytes:
        out, length = [], 0
        while length < size:
            line = " ".join(rng.choice(words) for _ in range(rng.randrange(4, 14)))
            out.append(line)
            length += len(line) + 1
        return ("\n".join(out) + "\n").encode()[:size]
    for package in range(800):
        folder = target / f"package{package:03}"
        folder.mkdir(parents=True)
        (folder / "copyright").write_bytes(text(rng.randrange(1000, 40000)))
        (folder / "changelog.Debian.gz").write_bytes(gzip.compress(text(rng.randrange(2000, 300000)), mtime=0))
        for extra in range(rng.randrange(0, 14)):
            name = f"doc{extra}.txt" if rng.random() < 0.4 else f"notes{extra}.gz"
            data = text(rng.randrange(500, 60000))
            (folder / name).write_bytes(data if name.endswith(".txt") else gzip.compress(data, mtime=0))
    return target


def is_library(path: Path) -> bool:
    """A shared library itself: no link, no linker script (libc.so)."""
    if not path.is_file() or path.is_symlink():
        return False
    with open(path, "rb") as file:
        return file.read(4) == b"\x7fELF"


def library_set(target: Path) -> Path:
    """The largest shared libraries of the machine's multiarch folder, the
    largest first, as long as they stay within LIBRARY_SET bytes."""
    arch = subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], capture_output=True, text=True).stdout
    folder = Path("/usr/lib") / arch.strip()
    libraries = sorted((p for p in folder.glob("*.so*") if is_library(p)), key=lambda p: (-p.stat().st_size, p.name))
    if target.exists():
        shutil.rmtree(target)
    target.mkdir(parents=True)
    total = 0
    for library in libraries:
        if total + library.stat().st_size <= LIBRARY_SET * 1.01:
            total += library.stat().st_size
            try:
                os.link(library, target / library.name)
            except OSError:
                shutil.copyfile(library, target / library.name)
    return target


def payloads() -> list:
    """(label, where it comes from, tree)."""
    WORK.mkdir(parents=True, exist_ok=True)
    main = BUILD / "bench" / "payload"
    subprocess.run([sys.executable, ROOT / "bench" / "payload.py", "main", main], check=True)
    found = [("benchmark payload", "bench/payload.py", main),
             ("Python tree", "/usr/lib/python3", copy_tree(Path("/usr/lib/python3"), WORK / "python"))]
    doc = Path("/usr/share/doc")
    if doc.is_dir() and sum(p.stat().st_size for p in doc.rglob("*") if p.is_file()) > 50_000_000:
        found.append(("documentation", "/usr/share/doc", copy_tree(doc, WORK / "doc")))
    else:
        found.append(("documentation", "made in the likeness of /usr/share/doc", doc_likeness(WORK / "doc")))
    libraries = library_set(WORK / "libraries")
    found.append(("shared libraries", ", ".join(sorted(p.name for p in libraries.iterdir())), libraries))
    return found


def tree_figures(tree: Path) -> tuple:
    files = [p for p in tree.rglob("*") if p.is_file()]
    return len(files), sum(p.stat().st_size for p in files)


# ---- the builders -------------------------------------------------------------

class Builder:
    """One way to pack a tree into out, timed on the builders' cores."""

    def __init__(self, name, command, cwd_is_tree=False):
        self.name, self.command, self.cwd_is_tree = name, command, cwd_is_tree
        self.times, self.size, self.output = [], None, None

    def run(self, tree: Path, out: Path, build_cores) -> None:
        out.unlink(missing_ok=True)
        command = ["taskset", "-c", cores_text(build_cores)] + [str(c) for c in self.command(tree, out)]
        start = time.perf_counter()
        done = subprocess.run(command, cwd=tree if self.cwd_is_tree else None, capture_output=True, text=True)
        elapsed = time.perf_counter() - start
        if done.returncode != 0:
            raise SystemExit(f"bench: {self.name} failed ({done.returncode}): {done.stderr[-2000:]}")
        size = out.stat().st_size
        if self.size is not None and size != self.size:
            raise SystemExit(f"bench: {self.name} made {size} bytes after {self.size}")
        self.size, self.output = size, out
        self.times.append(elapsed)

    @property
    def seconds(self) -> float:
        return statistics.median(self.times)


def builders(jobs: int) -> list:
    def ours(program, *options):
        return lambda tree, out: [program, "build", "-q", "-o", out, "--stub", STUB, "--mtime", MTIME, "-j", jobs,
                                  *options, tree]
    found = [Builder(f"sfxpack, default (level {DEFAULT_LEVEL})", ours(SFXPACK)),
             Builder(f"sfxpack --level {BEST_LEVEL}", ours(SFXPACK, "--level", BEST_LEVEL))]
    if BEFORE:
        found.append(Builder("sfxpack before, its default", ours(Path(BEFORE))))
    seven = shutil.which("7zz") or shutil.which("7z")
    found += [Builder("zip -r -9", lambda tree, out: ["zip", "-r", "-9", "-q", "-X", out, "."], cwd_is_tree=True),
              Builder(f"7-Zip zip -mx9 ({Path(seven).name})",
                      lambda tree, out: [seven, "a", "-tzip", "-mx9", f"-mmt{jobs}", "-bso0", "-bsp0", out, "."],
                      cwd_is_tree=True),
              Builder("NSIS, default (zlib)", lambda tree, out: [
                  "makensis", "-V1", f"-DPAYLOAD={tree}", f"-DOUTFILE={out}", ROOT / "bench" / "nsis.nsi"])]
    return found


class Libdeflate:
    """libdeflate.so, for one stream of a whole file at a level."""

    def __init__(self):
        self.lib = ctypes.CDLL("libdeflate.so.0")
        self.lib.libdeflate_alloc_compressor.restype = ctypes.c_void_p
        self.lib.libdeflate_alloc_compressor.argtypes = [ctypes.c_int]
        self.lib.libdeflate_deflate_compress_bound.restype = ctypes.c_size_t
        self.lib.libdeflate_deflate_compress_bound.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
        self.lib.libdeflate_deflate_compress.restype = ctypes.c_size_t
        self.lib.libdeflate_deflate_compress.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                                         ctypes.c_void_p, ctypes.c_size_t]
        self.lib.libdeflate_free_compressor.argtypes = [ctypes.c_void_p]

    def size(self, data: bytes, level: int) -> int:
        compressor = self.lib.libdeflate_alloc_compressor(level)
        bound = self.lib.libdeflate_deflate_compress_bound(compressor, len(data))
        out = ctypes.create_string_buffer(bound)
        size = self.lib.libdeflate_deflate_compress(compressor, data, len(data), out, bound)
        self.lib.libdeflate_free_compressor(compressor)
        return size


def pieces_cost(package: Path, tree: Path, level: int, libdeflate: Libdeflate) -> tuple:
    """(split files, their packed bytes, one stream's bytes of the same
    files): what deflating in pieces cost the package."""
    listed = json.loads(subprocess.run([SFXPACK, "list", "--json", package], capture_output=True, text=True,
                                       check=True).stdout)
    count = packed = whole = 0
    for segment in listed["segments"]:
        if segment["size"] <= SPLIT_SIZE or segment["method"] != "deflated":
            continue
        data = (tree / segment["name"].replace("\\", "/")).read_bytes()
        count += 1
        packed += segment["packed_size"]
        whole += libdeflate.size(data, level)
    return count, packed, whole


# ---- sizes ----------------------------------------------------------------------

def measure_sizes() -> str:
    build_cores = cores("SFX_BENCH_BUILD_CORES", "0-3")
    jobs = len(build_cores)
    load_start = load()
    say("copying the payloads")
    found = payloads()
    libdeflate = Libdeflate()
    sections = []
    goals = []
    for label, origin, tree in found:
        files, size = tree_figures(tree)
        say(f"{label}: {files} files, {size / 1e6:.1f} MB, {len(builders(jobs))} builders, {PACK_RUNS} runs each")
        ways = builders(jobs)
        outputs = {way: WORK / f"{tree.name}-{index}.{'exe' if 'zip' not in way.name else 'zip'}"
                   for index, way in enumerate(ways)}
        for index in range(PACK_RUNS + 1):  # the first round is not counted
            for way in ways:
                way.run(tree, outputs[way], build_cores)
                if index == 0:
                    way.times.clear()
        zip9 = next(w for w in ways if w.name == "zip -r -9")
        lines = [f"**{label}** ({origin}): {files} files, {size:,} bytes", "",
                 "| builder | bytes | of the input | against zip -9 | median s | every run, s |",
                 "|---|---:|---:|---:|---:|---|"]
        for way in ways:
            lines.append(f"| {way.name} | {way.size:,} | {100 * way.size / size:.2f}% | "
                         f"{100 * (way.size - zip9.size) / zip9.size:+.2f}% | {way.seconds:.2f} | "
                         f"{' '.join(f'{t:.2f}' for t in way.times)} |")
        default, best = ways[0], ways[1]
        for way, level in ((default, DEFAULT_LEVEL), (best, BEST_LEVEL)):
            count, packed, whole = pieces_cost(way.output, tree, level, libdeflate)
            if count:
                lines.append("")
                lines.append(f"Pieces at level {level}: {count} file{'s' if count > 1 else ''} above 8 MiB, "
                             f"{packed:,} bytes packed against {whole:,} in one stream each: "
                             f"{100 * (packed - whole) / whole:+.3f}% of theirs, "
                             f"{100 * (packed - whole) / way.size:+.3f}% of the package.")
        sections.append("\n".join(lines))
        smaller = 100 * (zip9.size - best.size) / zip9.size
        goals.append(f"- {label}: level {BEST_LEVEL} {smaller:.2f}% smaller than zip -9"
                     + (" (goal 2.5% on the benchmark payload and the libraries: "
                        f"{'met' if smaller >= 2.5 else 'NOT met'})"
                        if label in ("benchmark payload", "shared libraries") else ""))
        if BEFORE:
            # The two ran one after the other in each round: the ratio of each
            # round's pair holds when the machine's speed drifts.
            before = next(w for w in ways if w.name.startswith("sfxpack before"))
            paired = statistics.median(a / b for a, b in zip(default.times, before.times))
            # Every file now carries its exact time, which before's packages
            # did not: the goal leaves those bytes aside.
            stamps = EXTENDED_TIME_BYTES * files
            net = default.size - before.size - stamps
            ok = net <= 0 and paired <= 1
            goals.append(f"- {label}: the default {default.size - before.size:+,} bytes "
                         f"({100 * (default.size - before.size) / before.size:+.2f}%) against before, {net:+,} "
                         f"({100 * net / before.size:+.2f}%) with the {stamps:,} bytes of the files' extended "
                         f"timestamps aside, in {paired:.2f}x its time (the median of the rounds' ratios; goal: no "
                         f"larger, no slower: {'met' if ok else 'NOT met'})")
    cpu = re.search(r"model name\s*:\s*(.*)", Path("/proc/cpuinfo").read_text())
    head = (f"Measured {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())} on {os.cpu_count()} cores "
            f"({cpu.group(1) if cpu else platform.processor()}); every builder on cores {cores_text(build_cores)} "
            f"(sfxpack -j {jobs}, 7-Zip -mmt{jobs}; zip and makensis use one), medians of {PACK_RUNS} runs, "
            f"interleaved, after one round not counted; the sizes are the same in every run. Ours and NSIS's include their stubs "
            f"({STUB.stat().st_size:,} bytes for ours). Load average of the machine: {load_start} at the start, "
            f"{load()} at the end.")
    return "\n".join([head, ""] + ["\n\n".join(sections), "", "Goals:", ""] + goals) + "\n"


def measure_ladder() -> str:
    build_cores = cores("SFX_BENCH_BUILD_CORES", "0-3")
    jobs = len(build_cores)
    load_start = load()
    tree = payloads()[0][2]
    ways = [Builder(f"--level {level}", lambda tree, out, level=level: [
        SFXPACK, "build", "-q", "-o", out, "--stub", STUB, "--mtime", MTIME, "-j", jobs, "--level", level, tree])
        for level in range(1, BEST_LEVEL + 1)]
    if BEFORE:
        ways.append(Builder("before, its default", lambda tree, out: [
            BEFORE, "build", "-q", "-o", out, "--stub", STUB, "--mtime", MTIME, "-j", jobs, tree]))
    say(f"the levels on the benchmark payload, {PACK_RUNS} runs each")
    for index in range(PACK_RUNS + 1):  # the first round is not counted
        for number, way in enumerate(ways):
            way.run(tree, WORK / f"ladder-{number}.exe", build_cores)
            if index == 0:
                way.times.clear()
    before = ways[-1] if BEFORE else None
    lines = [f"Measured {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}: the benchmark payload at every level, "
             f"on cores {cores_text(build_cores)} with -j {jobs}, medians of {PACK_RUNS} runs, interleaved, after "
             f"one round not counted. Load average of the machine: {load_start} at the start, {load()} at the end.",
             "", "| sfxpack | bytes | against before | median s | time against before |", "|---|---:|---:|---:|---:|"]
    for way in ways:
        if before:
            paired = statistics.median(a / b for a, b in zip(way.times, before.times))
            against = f"{100 * (way.size - before.size) / before.size:+.2f}% | {way.seconds:.2f} | {paired:.2f}x"
        else:
            against = f" | {way.seconds:.2f} | "
        lines.append(f"| {way.name} | {way.size:,} | {against} |")
    return "\n".join(lines) + "\n"


# ---- threads --------------------------------------------------------------------

def large_file() -> Path:
    arch = subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], capture_output=True, text=True).stdout
    libraries = [p for p in (Path("/usr/lib") / arch.strip()).glob("*.so*") if is_library(p)]
    folder = WORK / "large"
    if folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    largest = max(libraries, key=lambda p: p.stat().st_size, default=None)
    if largest and largest.stat().st_size >= 100_000_000:
        try:
            os.link(largest, folder / largest.name)
        except OSError:
            shutil.copyfile(largest, folder / largest.name)
        return folder
    # No such library: source-like text and binary records, 100 MB.
    sys.path.insert(0, str(ROOT / "bench"))
    import payload
    with open(folder / "large.bin", "wb") as out:
        for i in range(10):
            out.write(payload.source_text(f"large {i}", 5_000_000))
            out.write(payload.table_data(f"large {i}", 5_000_000))
    return folder


def measure_threads() -> str:
    thread_cores = cores("SFX_BENCH_THREAD_CORES", "0-7")[:THREADS]
    folder = large_file()
    (file,) = folder.iterdir()
    load_start = load()
    outputs = {jobs: WORK / f"large-j{jobs}.exe" for jobs in (1, THREADS)}
    times = {1: [], THREADS: []}
    say(f"one file of {file.stat().st_size / 1e6:.1f} MB, -j 1 against -j {THREADS} on cores "
        f"{cores_text(thread_cores)}, {THREAD_RUNS} runs each")
    for _ in range(THREAD_RUNS + 1):  # the first round is not counted
        for jobs, out in outputs.items():
            out.unlink(missing_ok=True)
            start = time.perf_counter()
            subprocess.run(["taskset", "-c", cores_text(thread_cores), SFXPACK, "build", "-q", "-o", out, "--stub",
                            STUB, "--mtime", MTIME, "-j", str(jobs), folder], check=True)
            times[jobs].append(time.perf_counter() - start)
    if outputs[1].read_bytes() != outputs[THREADS].read_bytes():
        raise SystemExit(f"bench: -j 1 and -j {THREADS} gave other bytes")
    one, many = (statistics.median(times[j][1:]) for j in (1, THREADS))
    count, packed, whole = pieces_cost(outputs[1], folder, DEFAULT_LEVEL, Libdeflate())
    speedup = one / many
    return "\n".join([
        f"Measured {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}: {file.name}, "
        f"{file.stat().st_size:,} bytes, packed at the default level on cores {cores_text(thread_cores)}, "
        f"-j 1 and -j {THREADS} alternately, medians of {THREAD_RUNS} runs after one not counted; the same bytes "
        f"from both. Load average of the machine: {load_start} at the start, {load()} at the end.", "",
        "| build | median s | every run, s |", "|---|---:|---|",
        f"| -j 1 | {one:.2f} | {' '.join(f'{t:.2f}' for t in times[1][1:])} |",
        f"| -j {THREADS} | {many:.2f} | {' '.join(f'{t:.2f}' for t in times[THREADS][1:])} |", "",
        f"-j {THREADS} is {speedup:.2f}x as fast as -j 1 (goal with 8 threads on 8 free cores: 3x or more: "
        f"{'met' if THREADS >= 8 and speedup >= 3 else 'NOT met' if THREADS >= 8 else 'not measured with 8'}). "
        f"The package is {packed:,} bytes of deflate data against {whole:,} in one stream of the whole file "
        f"({100 * (packed - whole) / whole:+.3f}%)."]) + "\n"


def main(argv) -> int:
    what = argv[1] if len(argv) > 1 else "both"
    if what not in ("sizes", "ladder", "threads", "both"):
        print(__doc__, file=sys.stderr)
        return 2
    if what in ("sizes", "both"):
        write_results(measure_sizes(), "sizes", "## Package sizes beside the peers\n\n")
    if what in ("sizes", "ladder", "both"):
        write_results(measure_ladder(), "ladder", "## The levels\n\n")
    if what in ("threads", "both"):
        write_results(measure_threads(), "threads", "## One large file on several threads\n\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
