#!/usr/bin/env python3
"""The benchmark: our package side by side with its peers, on one payload,
in one run. Run through `./sfx bench` (bench/run.sh), which has built dist/
and the Windows tree and made a fresh Wine prefix.

Pinned and unpinned. A Wine program's every look at its message queue is a
round trip to the Wine server; where the server and the program run on
different cores, each trip waits for the other core to wake up, and that
wait changes with the host's load. So the headline figures are taken with
the Wine server and the program (with whatever it starts) pinned to one core
(the first of SFX_BENCH_CORES, default the last two cores of the machine),
and the unpinned ones, server and program free over all of SFX_BENCH_CORES,
stand beside them. Native programs are pinned the same way.

Two Wines. The machine's own (Debian 12's Wine 8), and Debian 13's Wine 10
from the tree that bench/wine10.sh makes once, whose queues answer an empty
check from shared memory as Windows does: the Windows-like row. The row is
skipped, with one line that says why, when that tree cannot be made.

Every subject runs SFX_BENCH_RUNS times (default 5; the scale packages
SFX_BENCH_SCALE_RUNS times, default 3), all interleaved with one another,
and the medians are quoted. One untimed round of every extraction goes
before the timed ones; each target is emptied in an untimed step before each
run. Times are wall-clock times of the whole command; peak memory is the
maximum resident set size that /usr/bin/time -v reports for it. The result
is printed and written to bench/results.md (or SFX_BENCH_RESULTS) between
its bench markers.
"""
import hashlib
import os
import platform
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import costs  # noqa: E402
import wineenv  # noqa: E402
from wineenv import winpath  # noqa: E402

ROOT = Path(os.environ["SFX_ROOT"])
BUILD = Path(os.environ["SFX_BUILD_DIR"])
DIST = Path(os.environ["SFX_DIST_DIR"])
PROGRAMS = BUILD / "cross" / "bench"
PROGRAMS64 = BUILD / "cross64" / "bench"
# What ./sfx found this host to run: "x86 x64", or "x64" on a host whose
# kernel runs no 32-bit programs (NSIS's installers are 32-bit too).
HOST_ARCHES = os.environ.get("SFX_HOST_ARCHES", "x86 x64").split()
WORK = BUILD / "bench"
RUNS = int(os.environ.get("SFX_BENCH_RUNS", "5"))
SCALE_RUNS = int(os.environ.get("SFX_BENCH_SCALE_RUNS", "3"))
SCALE_COUNTS = [int(n) for n in os.environ.get("SFX_BENCH_SCALE", "100 1000 10000").split()]
RESULTS = Path(os.environ.get("SFX_BENCH_RESULTS", ROOT / "bench" / "results.md"))


def core_list(text: str) -> set:
    """A core list as taskset takes it ("0-3", "8,9,10")."""
    found = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        found |= set(range(int(first), int(last or first) + 1))
    return found


# The builders' cores (SFX_BENCH_BUILD_CORES, default 0-3), sfxpack with -j as many.
BUILDER_CORES = core_list(os.environ.get("SFX_BENCH_BUILD_CORES", "0-3"))
BUILDER_JOBS = len(BUILDER_CORES)
EXTRACT_FILES = 50000
STUB_SIZE_GOAL = 53248  # 52 KB, the limit tests/test_stub_image.py holds the stub to

sys.path.insert(0, str(ROOT / "tests"))
from kits import rawpkg  # noqa: E402  (reads the descriptor of a built package)


def say(text: str) -> None:
    print(f"bench: {text}", file=sys.stderr, flush=True)


def run(command, **kwargs) -> subprocess.CompletedProcess:
    return subprocess.run([str(c) for c in command], check=True, **kwargs)


def fresh(path: Path) -> Path:
    shutil.rmtree(path, ignore_errors=True)
    path.mkdir(parents=True)
    return path


def bench_cores():
    """(pinned, free): the one core of the pinned runs and the cores of the
    unpinned ones."""
    given = os.environ.get("SFX_BENCH_CORES")
    if given:
        cores = [int(c) for c in given.replace(",", " ").split()]
    else:
        cores = sorted(os.sched_getaffinity(0))[-2:]
    return {cores[0]}, set(cores)


PINNED, FREE = bench_cores()


def cores_text(cores) -> str:
    return ",".join(str(c) for c in sorted(cores))


class Subject:
    """One command measured several times: wall-clock seconds and peak KiB.
    wine: the Wine whose server is moved to the run's cores first (None for a
    native program); pinned: one core for both, else free over FREE."""

    def __init__(self, name, command, wine=None, pinned=True, prepare=None, cwd=None, check=None, finish=None,
                 cores=None):
        self.name, self.command, self.wine, self.pinned = name, [str(c) for c in command], wine, pinned
        self.prepare, self.cwd, self.check, self.finish = prepare, cwd, check, finish
        self.cores = cores or (PINNED if pinned else FREE)
        self.times, self.memory = [], []

    def once(self) -> None:
        if self.prepare:
            self.prepare()
        if self.wine:
            self.wine.pin_server(self.cores)
        env = self.wine.env() if self.wine else None
        command = ["taskset", "-c", cores_text(self.cores)] + self.command
        # Output goes to a file, not a pipe: Wine's helper processes inherit
        # the standard handles and would hold a pipe open after the program
        # has ended, so that reading it to its end would time them too.
        with tempfile.NamedTemporaryFile("r", suffix=".time") as report, \
                tempfile.TemporaryFile("w+b") as output:
            full = ["/usr/bin/time", "-v", "-o", report.name] + command
            start = time.perf_counter()
            done = subprocess.run(full, cwd=self.cwd, env=env, stdout=output, stderr=output, timeout=900)
            elapsed = time.perf_counter() - start
            text = report.read()
            output.seek(0)
            printed = output.read().decode(errors="replace")
        if done.returncode != 0:
            raise SystemExit(f"bench: {self.name} failed ({done.returncode}): {printed[-2000:]}")
        peak = re.search(r"Maximum resident set size \(kbytes\): (\d+)", text)
        self.times.append(elapsed)
        self.memory.append(int(peak.group(1)) if peak else 0)
        if self.check and len(self.times) == 1:
            self.check()
        if self.finish:
            self.finish()

    @property
    def seconds(self) -> float:
        return statistics.median(self.times)

    @property
    def spread(self) -> float:
        return max(self.times) - min(self.times)

    @property
    def peak(self) -> int:
        return int(statistics.median(self.memory))


def measure(subjects, runs: int, warm_up: bool = False) -> None:
    """runs timed rounds over all subjects; with warm_up, one untimed round
    first (a fresh prefix builds its font cache and such on the first GUI
    program that needs them)."""
    if warm_up:
        say(f"warm-up round (untimed), {len(subjects)} subjects")
        for subject in subjects:
            subject.once()
            subject.times.clear()
            subject.memory.clear()
    for i in range(runs):
        say(f"run {i + 1} of {runs}, {len(subjects)} subjects")
        for subject in subjects:
            subject.once()


def same_tree(expected: Path, actual: Path, what: str, ignore=()) -> None:
    """Every file of expected, byte for byte, and nothing else (but ignore)."""
    want = {p.relative_to(expected).as_posix().lower(): p for p in expected.rglob("*") if p.is_file()}
    have = {p.relative_to(actual).as_posix().lower(): p for p in actual.rglob("*")
            if p.is_file() and p.name not in ignore}
    if set(want) != set(have):
        missing, extra = sorted(set(want) - set(have)), sorted(set(have) - set(want))
        raise SystemExit(f"bench: {what}: missing {missing[:5]}, extra {extra[:5]}")
    for name, path in want.items():
        if path.read_bytes() != have[name].read_bytes():
            raise SystemExit(f"bench: {what}: {name} differs")


def package_archives(package: Path, out: Path) -> Path:
    """The ZIP archives of a package, back to back, for the inflate floor."""
    image = package.read_bytes()
    at = rawpkg.find_descriptor(image)
    _, _, data_offset, segment_count = struct.unpack_from("<IIii", image, at)
    pos, parts = data_offset, []
    for _ in range(segment_count):
        name_length = struct.unpack_from("<i", image, pos)[0]
        archive_size = struct.unpack_from("<i", image, pos + 8 + name_length)[0]
        start = pos + 12 + name_length
        parts.append(image[start:start + archive_size])
        pos = start + archive_size
    out.write_bytes(b"".join(parts))
    return out


def nsis_installer(tree: Path, out: Path) -> Path:
    """An NSIS installer of the tree, made again only when the tree, the
    script or makensis changed (10,000 files take makensis a while)."""
    stamp = tree.parent / (tree.name + ".stamp")
    version = subprocess.run(["makensis", "-VERSION"], stdout=subprocess.PIPE, text=True).stdout.strip()
    key = hashlib.sha256(stamp.read_bytes() + (ROOT / "bench" / "nsis.nsi").read_bytes()
                         + version.encode()).hexdigest()
    key_file = out.with_suffix(".key")
    if out.exists() and key_file.exists() and key_file.read_text() == key:
        return out
    say(f"building the NSIS installer {out.name} (untimed, kept between runs)")
    out.unlink(missing_ok=True)
    run(["makensis", "-V1", f"-DPAYLOAD={tree}", f"-DOUTFILE={out}", ROOT / "bench" / "nsis.nsi"])
    key_file.write_text(key)
    return out


def payload_tree(kind: str, count: int = 0) -> Path:
    tree = WORK / ("payload" if kind == "main" else f"scale{count}")
    args = ["main", tree] if kind == "main" else ["scale", count, tree]
    run([sys.executable, ROOT / "bench" / "payload.py"] + args)
    return tree


def count_requests(wine, package: Path, target: Path) -> dict:
    """The server requests of the stub's thread in one untimed run of the
    package, under a server that logs them (-d1): "drains", its
    get_queue_status requests (under Wine 8 each drain asks for the queue's
    status once, so that is the number of drains; Wine 10 answers from shared
    memory and is asked nothing), and "requests", all of them. The stub's
    thread is the one that asks most."""
    fresh(target)
    with tempfile.TemporaryDirectory() as folder:
        trace = Path(folder) / "server.txt"
        wine.start_server(PINNED, trace=trace)
        wine.run(wine.command(package, "-s"), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=900,
                 preexec_fn=lambda: os.sched_setaffinity(0, PINNED))
        wine.stop_server()
        drains, requests = {}, {}
        with open(trace, "rb") as lines:
            for line in lines:
                match = re.match(rb"([0-9a-f]+): ([a-z_0-9]+)\( ", line)
                if match:
                    thread = match.group(1)
                    requests[thread] = requests.get(thread, 0) + 1
                    if match.group(2) == b"get_queue_status":
                        drains[thread] = drains.get(thread, 0) + 1
    wine.start_server(PINNED)
    busiest = max(requests, key=requests.get, default=None)
    return {"drains": drains.get(busiest, 0) if busiest else 0, "requests": requests.get(busiest, 0)}


def queue_check_costs(wine, runs: int = 3) -> dict:
    """queue_check.exe's figures, medians of runs: pinned (server and program
    on one core), split (server and program each on a core of its own) and
    unpinned (both free over FREE)."""
    placements = {"pinned": (PINNED, PINNED), "unpinned": (FREE, FREE)}
    if len(FREE) > 1:
        other = sorted(FREE - PINNED)[0]
        placements["split"] = (PINNED, {other})
    figures = {}
    for placement, (server_cores, program_cores) in placements.items():
        values = {}
        for _ in range(runs):
            wine.pin_server(server_cores)
            with tempfile.TemporaryFile("w+") as output:
                wine.run(wine.command(PROGRAMS / "queue_check.exe"), stdout=output,
                         preexec_fn=lambda cores=program_cores: os.sched_setaffinity(0, cores))
                output.seek(0)
                for line in output:
                    name, value = line.split()
                    values.setdefault(name, []).append(float(value))
        figures[placement] = {name: statistics.median(v) for name, v in values.items()}
    wine.pin_server(PINNED)
    return figures


def stub_image_flags(exe: Path) -> dict:
    """ASLR and DEP as the stub's PE header declares them."""
    data = exe.read_bytes()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    optional = pe + 24
    characteristics = struct.unpack_from("<H", data, optional + 70)[0]
    relocations = struct.unpack_from("<II", data, optional + 96 + 5 * 8)
    return {"aslr": bool(characteristics & 0x40) and relocations[1] > 0, "dep": bool(characteristics & 0x100)}


def ratio(a: float, b: float) -> str:
    return f"{a / b:.2f}x" if b else "n/a"


def verdict(ok: bool) -> str:
    return "met" if ok else "NOT met"


class Row:
    """A pinned subject and, where measured, its unpinned twin."""

    def __init__(self, pinned: Subject, unpinned: Subject = None):
        self.pinned, self.unpinned = pinned, unpinned


def twins(name, command, wine, both=True, **kwargs):
    pinned = Subject(name, command, wine=wine, pinned=True, **kwargs)
    unpinned = Subject(name + " (unpinned)", command, wine=wine, pinned=False, **kwargs) if both else None
    return Row(pinned, unpinned)


def subjects_of(rows):
    out = []
    for row in rows:
        out.append(row.pinned)
        if row.unpinned:
            out.append(row.unpinned)
    return out


def main() -> int:
    WORK.mkdir(parents=True, exist_ok=True)
    load_start = os.getloadavg()
    say("writing payloads (kept between runs)")
    payload = payload_tree("main")
    scale_trees = {count: payload_tree("scale", count) for count in SCALE_COUNTS}
    one_tree, two_tree = payload_tree("scale", 1), payload_tree("scale", 2)
    payload_bytes = sum(p.stat().st_size for p in payload.rglob("*") if p.is_file())
    payload_files = sum(1 for p in payload.rglob("*") if p.is_file())

    say(f"pinned runs on core {cores_text(PINNED)}, unpinned ones over cores {cores_text(FREE)}")
    if "x86" not in HOST_ARCHES:
        say("this host runs no 32-bit programs: the 32-bit stub, NSIS's installers and the Wine 10 rows are "
            "skipped; the 64-bit stub runs against native unzip")
        return benchmark_64_only(payload, payload_bytes, payload_files, load_start)
    wine8 = wineenv.host_wine()
    wine10 = wineenv.chroot_wine(ROOT / "bench" / "wine10.sh", [BUILD])
    wines = [wine8] + ([wine10] if wine10 else [])
    wine64 = wineenv.host_wine64()
    try:
        return benchmark(wines, wine8, wine10, wine64, payload, payload_bytes, payload_files, scale_trees,
                         one_tree, two_tree, load_start)
    finally:
        for wine in wines + [wine64]:
            wine.close()


def start_wine64(wine64):
    """The 64-bit Wine's server, pinned, and its TEMP as the others'."""
    wine64.warm_up = PROGRAMS64 / "bench_trivial.exe"
    wine64.start_server(PINNED)
    temp = fresh(wine64.host_prefix / "drive_c" / "TEMP")
    wine64.set_temp("C:\\TEMP")
    return temp


def stub64_rows(wine64, temp64, payload, sfxpack):
    """The 64-bit stub's rows: its package of the payload, and Wine's own
    start and exit for a 64-bit program."""
    ours64 = WORK / "ours64.exe"
    ours64.unlink(missing_ok=True)
    run([sfxpack, "build", "-o", ours64, "--arch", "x64", "-j", BUILDER_JOBS, payload], stdout=subprocess.DEVNULL)
    return [
        twins("Wine, trivial program (64-bit)", wine64.command(PROGRAMS64 / "bench_trivial.exe"), wine64),
        twins("ours (sfxstub64) -s", wine64.command(ours64, "-s"), wine64, prepare=lambda: fresh(temp64),
              check=lambda: same_tree(payload, temp64, "ours, 64-bit")),
    ]


def benchmark_64_only(payload, payload_bytes, payload_files, load_start) -> int:
    """On a host without 32-bit support: the 64-bit stub against native
    unzip, pinned as the others, in a section of results.md of its own."""
    wine64 = wineenv.host_wine64()
    try:
        temp64 = start_wine64(wine64)
        zipped = WORK / "payload.zip"
        zipped.unlink(missing_ok=True)
        run(["zip", "-r", "-6", "-q", "-X", zipped, "."], cwd=payload)
        unzip_target = WORK / "unzip-target"
        rows = stub64_rows(wine64, temp64, payload, DIST / "sfxpack") + [
            twins("unzip -o -q (native)", ["unzip", "-o", "-q", zipped, "-d", unzip_target], None,
                  prepare=lambda: fresh(unzip_target), check=lambda: same_tree(payload, unzip_target, "unzip"))]
        measure(subjects_of(rows), RUNS, warm_up=True)
        wine64.stop_server()
        shutil.rmtree(temp64, ignore_errors=True)
        (l1, _, _), (e1, _, _) = load_start, os.getloadavg()
        mine = by_name(rows, "ours (sfxstub64) -s")
        lines = [f"Measured {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())} on {os.cpu_count()} cores of a "
                 f"host without 32-bit support ({wine64.version()}); payload {payload_bytes / 1e6:.1f} MB in "
                 f"{payload_files} files; medians of {RUNS} runs; pinned on core {cores_text(PINNED)}, "
                 f"unpinned over {cores_text(FREE)}; load {l1:.1f} at the start, {e1:.1f} at the end. The "
                 f"32-bit stub, NSIS and Wine 10 rows need 32-bit programs and were skipped.", "",
                 "| subject | pinned median s | unpinned median s | peak RSS MiB | ours / this, pinned "
                 "| ours / this, unpinned | pinned runs, s | unpinned runs, s |",
                 "|---|---:|---:|---:|---:|---:|---|---|"] + [fmt_row(row, mine) for row in rows]
        write_results("\n".join(lines) + "\n", "bench64", "## On a host without 32-bit support\n\n")
        return 0
    finally:
        wine64.close()


def benchmark(wines, wine8, wine10, wine64, payload, payload_bytes, payload_files, scale_trees, one_tree, two_tree,
              load_start) -> int:
    # TEMP is C:\TEMP, a folder of the prefix whose name is upper case. The
    # stub upper-cases its working directory; on Windows that costs nothing,
    # but Wine over a case-sensitive file system scans every folder of a path
    # whose name it does not find as spelled. A run with TEMP in a mixed-case
    # folder shows that cost separately.
    temps = {}
    for wine in wines:
        if wine is wine10:
            say("making a fresh Wine 10 prefix")
            wine.fresh_prefix()
        wine.warm_up = PROGRAMS / "bench_trivial.exe"
        wine.start_server(PINNED)
        temps[wine] = fresh(wine.host_prefix / "drive_c" / "TEMP")
        wine.set_temp("C:\\TEMP")
    mixed_temp = WORK / "temp"
    temp64 = start_wine64(wine64)

    stub = DIST / "sfxstub.exe"
    sfxpack = DIST / "sfxpack"
    ours = WORK / "ours.exe"
    zipped = WORK / "payload.zip"

    # Builders, on BUILDER_CORES; the last outputs are used below. Beside
    # them sfxpack extract and unzip of one tree of EXTRACT_FILES small files.
    many = payload_tree("scale", EXTRACT_FILES)
    many_package, many_zip = WORK / "extract-many.exe", WORK / "extract-many.zip"
    run([sfxpack, "build", "-o", many_package, "--stub", stub, many], stdout=subprocess.DEVNULL)
    many_zip.unlink(missing_ok=True)
    run(["zip", "-r", "-6", "-q", "-X", many_zip, "."], cwd=many)
    ours_out, unzip_out = WORK / "extract-many-ours", WORK / "extract-many-unzip"
    builders = [
        Subject("sfxpack build", [sfxpack, "build", "-o", ours, "--stub", stub, "-j", BUILDER_JOBS, payload],
                prepare=lambda: ours.unlink(missing_ok=True), cores=BUILDER_CORES),
        Subject("zip -r -6", ["zip", "-r", "-6", "-q", "-X", zipped, "."], cwd=payload,
                prepare=lambda: zipped.unlink(missing_ok=True), cores=BUILDER_CORES),
        Subject(f"sfxpack extract, {EXTRACT_FILES} files", [sfxpack, "extract", many_package, "-d", ours_out],
                prepare=lambda: fresh(ours_out), cores=BUILDER_CORES,
                check=lambda: same_tree(many, ours_out, "sfxpack extract")),
        Subject(f"unzip -q, {EXTRACT_FILES} files", ["unzip", "-q", many_zip, "-d", unzip_out],
                prepare=lambda: fresh(unzip_out), cores=BUILDER_CORES),
    ]
    measure(builders, RUNS)

    nsis = nsis_installer(payload, WORK / "nsis.exe")
    archives = package_archives(ours, WORK / "ours-archives.bin")
    nsis_target = WORK / "nsis-target"
    unzip_target = WORK / "unzip-target"

    rows = {}
    for wine in wines:
        temp = temps[wine]
        rows[wine] = [
            twins("Wine, trivial program", wine.command(PROGRAMS / "bench_trivial.exe"), wine),
            twins("ours (sfxstub) -s", wine.command(ours, "-s"), wine, prepare=lambda temp=temp: fresh(temp),
                  check=lambda temp=temp: same_tree(payload, temp, "ours")),
            twins("NSIS zlib /S", wine.command(nsis, "/S", "/D=" + winpath(nsis_target)), wine,
                  prepare=lambda: fresh(nsis_target), check=lambda: same_tree(payload, nsis_target, "NSIS")),
            twins("inflate floor, our data", wine.command(PROGRAMS / "inflate_floor.exe", winpath(archives)), wine),
        ]
    # The 64-bit stub beside the 32-bit one, in the Wine 8 table.
    rows[wine8][2:2] = stub64_rows(wine64, temp64, payload, sfxpack)
    rows[wine8][4:4] = [twins("ours, TEMP in mixed case", wine8.command(ours, "-s"), wine8, both=False,
                              prepare=lambda: (fresh(mixed_temp), wine8.set_temp(winpath(mixed_temp))),
                              finish=lambda: wine8.set_temp("C:\\TEMP"),
                              check=lambda: same_tree(payload, mixed_temp, "ours"))]
    rows[wine8] += [
        twins("inflate floor, zip's data", wine8.command(PROGRAMS / "inflate_floor.exe", winpath(zipped)), wine8,
              both=False),
        twins("inflate floor, our zlib build",
              wine8.command(PROGRAMS / "inflate_floor_small.exe", winpath(archives)), wine8, both=False),
        twins("unzip -o -q (native)", ["unzip", "-o", "-q", zipped, "-d", unzip_target], None,
              prepare=lambda: fresh(unzip_target), check=lambda: same_tree(payload, unzip_target, "unzip")),
    ]
    measure([s for wine in wines for s in subjects_of(rows[wine])], RUNS, warm_up=True)

    say("counting the stub's server requests and queue drains (untimed) and timing empty-queue checks")
    counted = {wine: count_requests(wine, ours, temps[wine]) for wine in wines}
    checks = {wine: queue_check_costs(wine) for wine in wines}

    scale = {}
    for count, tree in scale_trees.items():
        say(f"scale: {count} files")
        package = WORK / f"scale{count}.exe"
        run([sfxpack, "build", "-o", package, "--stub", stub, tree], stdout=subprocess.DEVNULL)
        installer = nsis_installer(tree, WORK / f"nsis-scale{count}.exe")
        unzip_dir = WORK / f"scale{count}-unzip"
        scale_zip = WORK / f"scale{count}.zip"
        scale_zip.unlink(missing_ok=True)
        run(["zip", "-r", "-6", "-q", "-X", scale_zip, "."], cwd=tree)
        target = WORK / f"scale{count}-nsis"
        rows_here = {}
        for wine in wines:
            temp = temps[wine]
            both = wine is wine8
            rows_here[wine] = [
                twins(f"ours, {count} files", wine.command(package, "-s"), wine, both=both,
                      prepare=lambda temp=temp: fresh(temp),
                      check=lambda temp=temp, tree=tree: same_tree(tree, temp, f"ours, {count} files")),
                twins(f"NSIS, {count} files", wine.command(installer, "/S", "/D=" + winpath(target)), wine,
                      both=both, prepare=lambda target=target: fresh(target),
                      check=lambda target=target, tree=tree: same_tree(tree, target, f"NSIS, {count} files")),
            ]
        rows_here[None] = [twins(f"unzip, {count} files", ["unzip", "-o", "-q", scale_zip, "-d", unzip_dir], None,
                                 both=False, prepare=lambda unzip_dir=unzip_dir: fresh(unzip_dir))]
        measure([s for rows_of in rows_here.values() for s in subjects_of(rows_of)], SCALE_RUNS,
                warm_up=count < 10000)
        scale[count] = rows_here

    say("measuring what a run costs besides time (untimed): server requests per file, file-system calls, bytes")
    extra = measure_costs(wine8, ours, nsis, temps[wine8], nsis_target, sfxpack, stub, one_tree, two_tree)
    for wine in wines + [wine64]:
        wine.stop_server()
    shutil.rmtree(temp64, ignore_errors=True)
    shutil.rmtree(mixed_temp, ignore_errors=True)
    for wine in wines:
        shutil.rmtree(temps[wine], ignore_errors=True)

    figures = dict(payload_bytes=payload_bytes, payload_files=payload_files, load=(load_start, os.getloadavg()),
                   versions={wine: wine.version() for wine in wines}, counted=counted, checks=checks)
    report = write_report(wines, wine8, wine10, rows, builders, scale, ours, zipped, nsis, stub, figures, extra)
    write_results(report, "bench")
    return 0


def write_results(report: str, marker: str, heading: str = "") -> None:
    """Prints the report and puts it into results.md between its markers
    (<!-- bench:begin --> and <!-- bench:end -->, say), which a first run
    appends after heading."""
    print(report)
    text = RESULTS.read_text() if RESULTS.exists() else "# Benchmark\n"
    begin, end = f"<!-- {marker}:begin -->", f"<!-- {marker}:end -->"
    if begin in text and end in text:
        text = text[:text.index(begin) + len(begin)] + "\n" + report + text[text.index(end):]
    else:
        text += f"\n{heading}{begin}\n{report}{end}\n"
    RESULTS.write_text(text)
    say(f"written to {RESULTS}")


def measure_costs(wine, ours, nsis, temp, nsis_target, sfxpack, stub, one_tree, two_tree):
    packages = {}
    for tree in (one_tree, two_tree):
        package = WORK / f"{tree.name}.exe"
        run([sfxpack, "build", "-o", package, "--stub", stub, tree], stdout=subprocess.DEVNULL)
        packages[tree] = (package, nsis_installer(tree, WORK / f"nsis-{tree.name}.exe"))
    small_target = WORK / "small-nsis-target"
    ours_run = lambda tree: (  # noqa: E731
        (packages[tree][0], "-s"), packages[tree][0], lambda: fresh(temp))
    nsis_run = lambda tree: (  # noqa: E731
        (packages[tree][1], "/S", "/D=" + winpath(small_target)), packages[tree][1], lambda: fresh(small_target))
    requests = costs.requests_per_file(wine, [
        ("ours", ours_run(one_tree), ours_run(two_tree), b"f00000"),
        ("NSIS", nsis_run(one_tree), nsis_run(two_tree), b"f00000"),
    ], PINNED, WORK)
    calls = {
        "ours": costs.file_system_calls(wine, (ours, "-s"), PINNED, WORK, prepare=lambda: fresh(temp)),
        "NSIS": costs.file_system_calls(wine, (nsis, "/S", "/D=" + winpath(nsis_target)), PINNED, WORK,
                                        prepare=lambda: fresh(nsis_target)),
    }
    written = {
        "ours": costs.bytes_written(wine, (ours, "-s"), PINNED, prepare=lambda: fresh(temp)),
        "NSIS": costs.bytes_written(wine, (nsis, "/S", "/D=" + winpath(nsis_target)), PINNED,
                                    prepare=lambda: fresh(nsis_target)),
    }
    wine.start_server(PINNED)
    return {"requests": requests, "calls": calls, "written": written}


# ---- the report ---------------------------------------------------------------

def fmt_row(row: Row, mine: Row) -> str:
    p, u = row.pinned, row.unpinned
    unpinned = f"{u.seconds:.3f}" if u else ""
    versus_p = "" if row is mine else ratio(mine.pinned.seconds, p.seconds)
    versus_u = "" if row is mine or not u or not mine.unpinned else ratio(mine.unpinned.seconds, u.seconds)
    every = " ".join(f"{t:.2f}" for t in p.times)
    every_u = " ".join(f"{t:.2f}" for t in u.times) if u else ""
    return (f"| {p.name} | {p.seconds:.3f} | {unpinned} | {p.peak / 1024:.1f} | {versus_p} | {versus_u} | "
            f"{every} | {every_u} |")


def by_name(rows, name) -> Row:
    return next(row for row in rows if row.pinned.name == name)


def per_added_file(scale, wine, label):
    """ms per file added from each count to the next, pinned (and unpinned)."""
    counts = sorted(scale)
    steps = []
    for a, b in zip(counts, counts[1:]):
        ra = next(r for r in scale[a][wine] if r.pinned.name.startswith(label))
        rb = next(r for r in scale[b][wine] if r.pinned.name.startswith(label))
        pinned = 1000 * (rb.pinned.seconds - ra.pinned.seconds) / (b - a)
        unpinned = (1000 * (rb.unpinned.seconds - ra.unpinned.seconds) / (b - a)
                    if ra.unpinned and rb.unpinned else None)
        steps.append((a, b, pinned, unpinned))
    return steps


def write_report(wines, wine8, wine10, rows, builders, scale, ours, zipped, nsis, stub, figures, extra) -> str:
    cpu = ""
    try:
        cpu = re.search(r"model name\s*:\s*(.*)", Path("/proc/cpuinfo").read_text()).group(1)
    except (OSError, AttributeError):
        pass
    (l1, l5, l15), (e1, e5, e15) = figures["load"]
    versions = figures["versions"]
    lines = [
        f"Measured {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())} on {os.cpu_count()} cores ({cpu}), "
        f"{platform.system()} {platform.release()}; "
        f"payload {figures['payload_bytes'] / 1e6:.1f} MB in {figures['payload_files']} files; "
        f"medians of {RUNS} runs (scale: {SCALE_RUNS}), every subject interleaved with the others. "
        f"Pinned: the Wine server and the program on core {cores_text(PINNED)}; unpinned: both free over cores "
        f"{cores_text(FREE)}. Load average of the machine (shared with other work on other cores): "
        f"{l1:.1f} / {l5:.1f} / {l15:.1f} at the start, {e1:.1f} / {e5:.1f} / {e15:.1f} at the end.",
    ]
    if not wine10:
        lines += ["", "The Windows-like row (Wine 10) was skipped: bench/wine10.sh could not make its tree "
                      "(the line it printed says why)."]
    for wine in wines:
        lines += ["", f"{wine.name} ({versions[wine]}):", "",
                  "| subject | pinned median s | unpinned median s | peak RSS MiB | ours / this, pinned "
                  "| ours / this, unpinned | pinned runs, s | unpinned runs, s |",
                  "|---|---:|---:|---:|---:|---:|---|---|"]
        mine = by_name(rows[wine], "ours (sfxstub) -s")
        lines += [fmt_row(row, mine) for row in rows[wine]]

    # queue checks
    lines += ["", "One look at an empty message queue (bench/queue_check.c, 60,000 calls, median of 3 runs), "
                  "in microseconds; \"split\": server and program pinned to two different cores:", "",
              "| Wine | call | pinned | split | unpinned | sees a posted message |", "|---|---|---:|---:|---:|---|"]
    names = [("GetQueueStatus", "GetQueueStatus(QS_ALLINPUT), QS_ALLINPUT of _WIN32_WINNT 0x0501 (0x04FF)"),
             ("GetQueueStatus_full", "GetQueueStatus with QS_TOUCH and QS_POINTER as well (0x1CFF)"),
             ("PeekMessageA", "PeekMessageA(PM_REMOVE), the plain drain's one call")]
    for wine in wines:
        check = figures["checks"][wine]
        for key, label in names:
            seen = check["pinned"].get(f"{key}_posted_seen")
            seen_text = "" if seen is None else ("yes" if seen else
                                                 f"no (error {int(check['pinned'].get(key + '_error', 0))})")
            split = check.get("split", {}).get(key)
            lines.append(f"| {wine.name} | {label} | {check['pinned'][key]:.2f} | "
                         f"{'' if split is None else f'{split:.2f}'} | {check['unpinned'][key]:.2f} | {seen_text} |")

    # drains and the estimate
    counted = figures["counted"]
    drains = counted[wine8]["drains"]
    check8 = figures["checks"][wine8]["pinned"]["GetQueueStatus"]
    mine8 = by_name(rows[wine8], "ours (sfxstub) -s")
    nsis8 = by_name(rows[wine8], "NSIS zlib /S")
    lines += ["", f"Queue drains: ours drained the message queue {drains} times in one run (each drain asks the "
                  f"server for the queue's status once: counted in an untimed run under WINEDEBUG=+server). At "
                  f"{check8:.2f} us a check (pinned) that is {drains * check8 / 1e6:.2f} s of ours' "
                  f"{mine8.pinned.seconds:.2f} s pinned. All server requests of the stub's thread in that run: "
                  + "; ".join(f"{wine.name} {counted[wine]['requests']} ({counted[wine]['drains']} of them "
                              "get_queue_status)" for wine in wines) + "."]
    estimate = mine8.pinned.seconds - drains * max(check8 - 1.0, 0.0) / 1e6
    lines += ["", f"Estimate (not a measurement) of ours under a Wine that answers an empty queue in about 1 us: "
                  f"{mine8.pinned.seconds:.3f} s - {drains} x ({check8:.2f} - 1) us = **{estimate:.2f} s** "
                  f"(NSIS pinned {nsis8.pinned.seconds:.2f} s: {ratio(estimate, nsis8.pinned.seconds)})."]
    if wine10:
        mine10 = by_name(rows[wine10], "ours (sfxstub) -s")
        nsis10 = by_name(rows[wine10], "NSIS zlib /S")
        trivial8 = by_name(rows[wine8], "Wine, trivial program").pinned.seconds
        trivial10 = by_name(rows[wine10], "Wine, trivial program").pinned.seconds
        noise = max(mine8.pinned.spread, mine10.pinned.spread)
        gap = mine10.pinned.seconds - estimate
        agree = abs(gap) <= noise
        lines += [f"The Wine 10 row measures {mine10.pinned.seconds:.3f} s: {gap:+.3f} s against the estimate, "
                  f"noise (the larger spread of the two rows' pinned runs) {noise:.3f} s: "
                  + ("the estimate agrees with the row." if agree else
                     "the estimate does NOT agree with the row within the noise. Beside the queue, the two Wines "
                     f"differ in the trivial program by {trivial10 - trivial8:+.3f} s and in NSIS by "
                     f"{nsis10.pinned.seconds - nsis8.pinned.seconds:+.3f} s (NSIS drains far less; its "
                     "change is the rest of Wine).")]

    # builders
    lines += ["", f"Builders (on cores {cores_text(BUILDER_CORES)}; sfxpack with -j {BUILDER_JOBS}):", "",
              "| builder | median s | output bytes | every run, s |", "|---|---:|---:|---|"]
    sizes = {"sfxpack build": ours.stat().st_size, "zip -r -6": zipped.stat().st_size}
    for s in builders:
        lines.append(f"| {s.name} | {s.seconds:.3f} | {sizes.get(s.name, '')} | "
                     f"{' '.join(f'{t:.2f}' for t in s.times)} |")
    lines.append(f"| NSIS zlib installer (makensis, untimed) | | {nsis.stat().st_size} | |")

    # scale
    lines += ["", "Scale, small files (payload `scale`: files of 600 to 2,000 bytes in folders of 100), "
                  "median seconds:", ""]
    header = ["files", "ours pinned", "NSIS pinned", "ours unpinned", "NSIS unpinned", "unzip (native)"]
    if wine10:
        header += ["Wine 10 ours", "Wine 10 NSIS"]
    lines += ["| " + " | ".join(header) + " |", "|" + "---:|" * len(header)]
    for count in sorted(scale):
        o, n = scale[count][wine8]
        u = scale[count][None][0]
        cells = [str(count), f"{o.pinned.seconds:.3f}", f"{n.pinned.seconds:.3f}", f"{o.unpinned.seconds:.3f}",
                 f"{n.unpinned.seconds:.3f}", f"{u.pinned.seconds:.3f}"]
        if wine10:
            o10, n10 = scale[count][wine10]
            cells += [f"{o10.pinned.seconds:.3f}", f"{n10.pinned.seconds:.3f}"]
        lines.append("| " + " | ".join(cells) + " |")
    lines += ["", "Per added file (the time between one count and the next, divided by the files added, so that "
                  "start-up drops out), ms:", "",
              "| Wine | from | to | ours pinned | NSIS pinned | ours / NSIS pinned | ours unpinned | NSIS unpinned "
              "| ours / NSIS unpinned |", "|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    per_file = {}
    for wine in wines:
        o = per_added_file(scale, wine, "ours")
        n = per_added_file(scale, wine, "NSIS")
        per_file[wine] = (o, n)
        for (a, b, op, ou), (_, _, np_, nu) in zip(o, n):
            unp = (f"{ou:.3f} | {nu:.3f} | {ratio(ou, nu)}" if ou is not None and nu is not None else " | | ")
            lines.append(f"| {wine.name} | {a} | {b} | {op:.3f} | {np_:.3f} | {ratio(op, np_)} | {unp} |")
    unzip_steps = per_added_file(scale, None, "unzip")
    lines.append("Native unzip, pinned: " + ", ".join(f"{a} to {b}: {p:.3f} ms" for a, b, p, _ in unzip_steps) + ".")

    lines += report_costs(extra)

    # goals
    trivial8 = by_name(rows[wine8], "Wine, trivial program")
    memory_over = mine8.pinned.peak - trivial8.pinned.peak
    build_ratio = builders[1].seconds / builders[0].seconds
    extract_ratio = builders[2].seconds / builders[3].seconds
    size_diff = (sizes["sfxpack build"] - sizes["zip -r -6"]) / sizes["zip -r -6"]
    stub_bytes = stub.stat().st_size
    flags = stub_image_flags(stub)
    r8 = mine8.pinned.seconds / nsis8.pinned.seconds
    lines += ["", "Goals:", "",
              f"- 126 MB payload, pinned, Wine 8: ours / NSIS = {r8:.2f}x (goal <= 1.25x): {verdict(r8 <= 1.25)}"]
    if wine10:
        r10 = mine10.pinned.seconds / nsis10.pinned.seconds
        lines.append(f"- 126 MB payload, pinned, Wine 10 (Windows-like): ours / NSIS = {r10:.2f}x (goal <= 0.7x): "
                     f"{verdict(r10 <= 0.7)}")
    else:
        lines.append("- 126 MB payload, Wine 10 (Windows-like): not measured, the row was skipped: NOT met")
    last = sorted(scale)[-2:]
    for wine, goal in ((wine8, 4.0), (wine10, 2.0)):
        if not wine:
            lines.append(f"- per added file at {last[-1]} files, Wine 10: not measured: NOT met")
            continue
        op = per_file[wine][0][-1][2]
        np_ = per_file[wine][1][-1][2]
        lines.append(f"- per added file from {last[0]} to {last[1]} files, pinned, {wine.name}: ours {op:.3f} ms, "
                     f"NSIS {np_:.3f} ms, {op / np_:.2f}x (goal <= {goal:g}x): {verdict(op <= goal * np_)}")
    lines += [f"- sfxstub.exe {stub_bytes} bytes (goal <= {STUB_SIZE_GOAL}), ASLR (dynamic base, relocations) "
              f"{'kept' if flags['aslr'] else 'LOST'}, DEP {'kept' if flags['dep'] else 'LOST'}: "
              f"{verdict(stub_bytes <= STUB_SIZE_GOAL and flags['aslr'] and flags['dep'])}",
              f"- peak memory, pinned: ours {mine8.pinned.peak} KiB, trivial program {trivial8.pinned.peak} KiB, "
              f"{memory_over:+d} KiB (goal <= +1024): {verdict(memory_over <= 1024)}",
              f"- sfxpack build {build_ratio:.2f}x as fast as zip -r -6 on {BUILDER_JOBS} cores (goal >= 3x): "
              f"{verdict(build_ratio >= 3)}; size {100 * size_diff:+.2f}% of zip's (goal at most +1%): "
              f"{verdict(size_diff <= 0.01)}",
              f"- sfxpack extract of {EXTRACT_FILES} files {extract_ratio:.2f}x unzip's time on the same cores "
              f"(goal <= 1.5x): {verdict(extract_ratio <= 1.5)}"]
    return "\n".join(lines) + "\n"


def report_costs(extra) -> list:
    lines = ["", "Wine server requests per file (Wine 8): a package, and an NSIS installer, of `scale` 1 and of "
                 "`scale` 2 (one more file in the same folder) run under WINEDEBUG=+relay with the server's "
                 "trace of every request (wineserver -d1); each request counts for the program's own call that "
                 "made it; the second file's requests are the difference:", ""]
    requests = extra["requests"]
    lines.append(" ".join(f"{label}: {sum(c for _, _, c in r['added'])} requests for the second file (listed "
                          f"below; net of the requests that came fewer times, {r['per_file']:+d}), "
                          f"{r['one_file']} in the whole one-file run." for label, r in requests.items()))
    for label, r in requests.items():
        lines += ["", f"{label}, the second file's requests in the order they first came:", "",
                  "| program's call | server request | count |", "|---|---|---:|"]
        lines += [f"| {call} | {request} | {count} |" for call, request, count in r["added"]]

    lines += ["", "Calls on files of one run of the 126 MB payload (Wine 8, pinned; strace -f -y -T on the "
                  "program with what it starts, and on the Wine server at the same time; only calls on paths and "
                  "on descriptors of files and folders, not those on the server's pipes and sockets; seconds are "
                  "wall-clock time inside the calls, strace's own cost included):", "",
              "| call | ours: program calls | program s | server calls | server s "
              "| NSIS: program calls | program s | server calls | server s |",
              "|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    tables = extra["calls"]
    names = set()
    for side in tables.values():
        for table in side.values():
            names |= set(table)
    totals = {}

    def cell(label, side, name):
        calls, seconds = tables[label][side].get(name, (0, 0.0))
        totals[(label, side)] = totals.get((label, side), 0) + calls
        return f"{calls} | {seconds:.3f}"
    order = sorted(names, key=lambda n: -(tables["ours"]["program"].get(n, (0, 0))[0]
                                          + tables["ours"]["server"].get(n, (0, 0))[0]))
    for name in order:
        lines.append(f"| {name} | {cell('ours', 'program', name)} | {cell('ours', 'server', name)} | "
                     f"{cell('NSIS', 'program', name)} | {cell('NSIS', 'server', name)} |")
    lines.append(f"| all of these | {totals.get(('ours', 'program'), 0)} | | {totals.get(('ours', 'server'), 0)} | "
                 f"| {totals.get(('NSIS', 'program'), 0)} | | {totals.get(('NSIS', 'server'), 0)} | |")

    written = extra["written"]
    lines += ["", "Bytes of one run of the 126 MB payload, as the kernel accounts them (/proc/PID/io of the program, "
                  "its reaped children included, and the Wine server's growth over the run), MB:", "",
              "| figure | ours: program | ours: server | NSIS: program | NSIS: server |", "|---|---:|---:|---:|---:|"]
    for key, label in (("wchar", "written through write calls (wchar)"),
                       ("rchar", "read through read calls (rchar)"),
                       ("write_bytes", "dirtied in the page cache, bound for the disk (write_bytes)"),
                       ("cancelled_write_bytes", "dropped before reaching the disk (cancelled_write_bytes)")):
        cells = [f"{written[w][side][key] / 1e6:.1f}" for w in ("ours", "NSIS") for side in ("program", "server")]
        lines.append(f"| {label} | " + " | ".join(cells) + " |")
    net = [f"{(written[w][side]['write_bytes'] - written[w][side]['cancelled_write_bytes']) / 1e6:.1f}"
           for w in ("ours", "NSIS") for side in ("program", "server")]
    lines.append("| left for the disk (write_bytes less cancelled) | " + " | ".join(net) + " |")
    calls_row = [f"{written[w][side]['syscw']}" for w in ("ours", "NSIS") for side in ("program", "server")]
    lines.append("| write calls (syscw, a count) | " + " | ".join(calls_row) + " |")
    return lines


if __name__ == "__main__":
    sys.exit(main())
