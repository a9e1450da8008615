#!/usr/bin/env python3
"""The benchmark: our package side by side with its peers, on one payload,
in one run. Run through `./sfx bench` (bench/run.sh), which has built dist/
and the Windows tree and made a fresh Wine prefix.

Every subject runs SFX_BENCH_RUNS times (default 5; the scale packages
SFX_BENCH_SCALE_RUNS times, default 3), interleaved, and the medians are
quoted. The Wine server is started persistent and warmed up by one Wine
program first, and one untimed round of every extraction goes before the
timed ones; each target is emptied in an untimed step before each run.
Times are wall-clock times of the whole command; peak memory is the maximum
resident set size that /usr/bin/time -v reports for it. The result table is
printed and written to bench/results.md (or SFX_BENCH_RESULTS) between its
bench markers.
"""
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

ROOT = Path(os.environ["SFX_ROOT"])
BUILD = Path(os.environ["SFX_BUILD_DIR"])
DIST = Path(os.environ["SFX_DIST_DIR"])
PROGRAMS = BUILD / "cross" / "bench"
WORK = BUILD / "bench"
RUNS = int(os.environ.get("SFX_BENCH_RUNS", "5"))
SCALE_RUNS = int(os.environ.get("SFX_BENCH_SCALE_RUNS", "3"))
SCALE_COUNTS = [int(n) for n in os.environ.get("SFX_BENCH_SCALE", "100 1000 10000").split()]
RESULTS = Path(os.environ.get("SFX_BENCH_RESULTS", ROOT / "bench" / "results.md"))
BUILDER_CORES = 4

sys.path.insert(0, str(ROOT / "tests"))
from kits import rawpkg  # noqa: E402  (reads the descriptor of a built package)


def say(text: str) -> None:
    print(f"bench: {text}", file=sys.stderr, flush=True)


def winpath(path: Path) -> str:
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def run(command, **kwargs) -> subprocess.CompletedProcess:
    return subprocess.run([str(c) for c in command], check=True, **kwargs)


def fresh(path: Path) -> Path:
    shutil.rmtree(path, ignore_errors=True)
    path.mkdir(parents=True)
    return path


class Subject:
    """One command measured several times: wall-clock seconds and peak KiB."""

    def __init__(self, name: str, command, prepare=None, cwd=None, taskset=False, check=None, finish=None):
        self.name, self.command, self.prepare, self.cwd = name, [str(c) for c in command], prepare, cwd
        self.taskset, self.check, self.finish = taskset, check, finish
        self.times, self.memory = [], []

    def once(self) -> None:
        if self.prepare:
            self.prepare()
        command = self.command
        if self.taskset:
            command = ["taskset", "-c", f"0-{BUILDER_CORES - 1}"] + command
        # Output goes to a file, not a pipe: Wine's helper processes inherit
        # the standard handles and would hold a pipe open after the program
        # has ended, so that reading it to its end would time them too.
        with tempfile.NamedTemporaryFile("r", suffix=".time") as report, \
                tempfile.TemporaryFile("w+b") as output:
            full = ["/usr/bin/time", "-v", "-o", report.name] + command
            start = time.perf_counter()
            done = subprocess.run(full, cwd=self.cwd, stdout=output, stderr=output, timeout=900)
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
    def peak(self) -> int:
        return int(statistics.median(self.memory))


def measure(subjects, runs: int, warm_up: bool = False) -> None:
    """runs timed rounds over all subjects; with warm_up, one untimed round
    first (a fresh prefix builds its font cache and such on the first GUI
    program that needs them)."""
    if warm_up:
        say("warm-up round (untimed): " + ", ".join(s.name for s in subjects))
        for subject in subjects:
            subject.once()
            subject.times.clear()
            subject.memory.clear()
    for i in range(runs):
        say(f"run {i + 1} of {runs}: " + ", ".join(s.name for s in subjects))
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


def count_drains(package: Path, target: Path, warm_up_exe: Path) -> int:
    """The stub's queue drains in one untimed run of the package: each asks
    the Wine server for the queue's status first (get_queue_status), so the
    busiest thread's count of that request is the number of drains. The
    server writes the trace, so the persistent server is ended first and
    this run starts one of its own with WINEDEBUG=+server; afterwards the
    persistent server is started and warmed up again."""
    fresh(target)
    subprocess.run(["wineserver", "-k"], check=False, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], check=False)
    per_thread = {}
    with tempfile.TemporaryFile("w+b") as trace:
        subprocess.run(wine(package, "-s"), env=dict(os.environ, WINEDEBUG="+server"), stdout=subprocess.DEVNULL,
                       stderr=trace, check=True, timeout=900)
        subprocess.run(["wineserver", "-w"], check=False)
        trace.seek(0)
        for line in trace:
            match = re.match(rb"([0-9a-f]+): get_queue_status\( ", line)
            if match:
                per_thread[match.group(1)] = per_thread.get(match.group(1), 0) + 1
    start_persistent_server(warm_up_exe)
    return max(per_thread.values(), default=0)


def queue_check_costs(runs: int = 3) -> dict:
    """Microseconds per empty-queue check, medians of queue_check.exe runs."""
    costs = {}
    for _ in range(runs):
        with tempfile.TemporaryFile("w+") as output:
            run(wine(PROGRAMS / "queue_check.exe"), stdout=output)
            output.seek(0)
            for line in output:
                name, value = line.split()
                costs.setdefault(name, []).append(float(value))
    return {name: statistics.median(values) for name, values in costs.items()}


def wine(*args):
    return ["wine"] + [str(a) for a in args]


def start_persistent_server(warm_up_exe: Path) -> None:
    """Starts the prefix's Wine server persistent and warms it up with one
    program. Neither gets our standard handles: the server and the helper
    processes that the first program starts (services, winedevice,
    explorer) would hold them until the server ends, and whoever reads our
    output would wait for them."""
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    run(["wineserver", "-p"], **quiet)
    run(wine(warm_up_exe), **quiet)


def set_wine_temp(windows_path: str) -> None:
    """Wine takes TEMP from the prefix's registry, not from the Unix side."""
    for name in ("TEMP", "TMP"):
        run(wine("reg", "add", r"HKCU\Environment", "/v", name, "/d", windows_path, "/f"),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def ratio(a: float, b: float) -> str:
    return f"{a / b:.2f}x" if b else "n/a"


def verdict(ok: bool) -> str:
    return "met" if ok else "NOT met"


def main() -> int:
    WORK.mkdir(parents=True, exist_ok=True)
    cores = os.cpu_count() or 1
    payload = WORK / "payload"
    say("writing payloads (kept between runs)")
    run([sys.executable, ROOT / "bench" / "payload.py", "main", payload])
    for count in SCALE_COUNTS:
        run([sys.executable, ROOT / "bench" / "payload.py", "scale", count, WORK / f"scale{count}"])
    payload_bytes = sum(p.stat().st_size for p in payload.rglob("*") if p.is_file())
    payload_files = sum(1 for p in payload.rglob("*") if p.is_file())

    say("starting a persistent Wine server and warming it up")
    # A server left over from the prefix's creation would exit a few
    # seconds after its last client; this one stays until the end.
    subprocess.run(["wineserver", "-k"], check=False, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], check=False)
    trivial_exe = PROGRAMS / "bench_trivial.exe"
    start_persistent_server(trivial_exe)
    # TEMP is C:\TEMP, a folder of the prefix whose name is upper case. The
    # stub upper-cases its working directory; on Windows that costs nothing,
    # but Wine over a case-sensitive file system scans every folder of a path
    # whose name it does not find as spelled. A run with TEMP in a mixed-case
    # folder shows that cost separately.
    temp = Path(os.environ["WINEPREFIX"]) / "drive_c" / "TEMP"
    fresh(temp)
    set_wine_temp("C:\\TEMP")
    mixed_temp = WORK / "temp"

    stub = DIST / "sfxstub.exe"
    sfxpack = DIST / "sfxpack"
    ours = WORK / "ours.exe"
    zipped = WORK / "payload.zip"

    # Builders, pinned to BUILDER_CORES cores; the last outputs are used below.
    builders = [
        Subject("sfxpack build", [sfxpack, "build", "-o", ours, "--stub", stub, "-j", BUILDER_CORES, payload],
                prepare=lambda: ours.unlink(missing_ok=True), taskset=True),
        Subject("zip -r -6", ["zip", "-r", "-6", "-q", "-X", zipped, "."], cwd=payload,
                prepare=lambda: zipped.unlink(missing_ok=True), taskset=True),
    ]
    measure(builders, RUNS)

    say("building the NSIS installer (untimed)")
    nsis = WORK / "nsis.exe"
    run(["makensis", "-V1", f"-DPAYLOAD={payload}", f"-DOUTFILE={nsis}", ROOT / "bench" / "nsis.nsi"])
    archives = package_archives(ours, WORK / "ours-archives.bin")

    ours_target = temp
    nsis_target = WORK / "nsis-target"
    unzip_target = WORK / "unzip-target"
    log_name = "SETUP.LOG"
    subjects = [
        Subject("Wine, trivial program", wine(trivial_exe)),
        Subject("ours (sfxstub) -s", wine(ours, "-s"), prepare=lambda: fresh(ours_target),
                check=lambda: same_tree(payload, ours_target, "ours")),
        Subject("ours, TEMP in mixed case", wine(ours, "-s"),
                prepare=lambda: (fresh(mixed_temp), set_wine_temp(winpath(mixed_temp))),
                finish=lambda: set_wine_temp("C:\\TEMP"), check=lambda: same_tree(payload, mixed_temp, "ours")),
        Subject("NSIS zlib /S", wine(nsis, "/S", "/D=" + winpath(nsis_target)), prepare=lambda: fresh(nsis_target),
                check=lambda: same_tree(payload, nsis_target, "NSIS")),
        Subject("unzip -o -q (native)", ["unzip", "-o", "-q", zipped, "-d", unzip_target],
                prepare=lambda: fresh(unzip_target), check=lambda: same_tree(payload, unzip_target, "unzip")),
        Subject("inflate floor, zip's data", wine(PROGRAMS / "inflate_floor.exe", winpath(zipped))),
        Subject("inflate floor, our data", wine(PROGRAMS / "inflate_floor.exe", winpath(archives))),
        Subject("inflate floor, our zlib build", wine(PROGRAMS / "inflate_floor_small.exe", winpath(archives))),
    ]
    measure(subjects, RUNS, warm_up=True)
    say("counting the stub's queue drains (untimed) and timing an empty-queue check")
    drains = count_drains(ours, ours_target, trivial_exe)
    check_costs = queue_check_costs()
    log = WORK / log_name
    if log.exists() and log.stat().st_size:
        raise SystemExit(f"bench: the package logged: {log.read_text(errors='replace')[:500]}")

    scale = []
    for count in SCALE_COUNTS:
        say(f"scale: {count} files")
        package = WORK / f"scale{count}.exe"
        tree = WORK / f"scale{count}"
        run([sfxpack, "build", "-o", package, "--stub", stub, tree], stdout=subprocess.DEVNULL)
        target = WORK / f"scale{count}-unzip"
        scale_zip = WORK / f"scale{count}.zip"
        scale_zip.unlink(missing_ok=True)
        run(["zip", "-r", "-6", "-q", "-X", scale_zip, "."], cwd=tree)
        pair = [
            Subject(f"ours, {count} files", wine(package, "-s"), prepare=lambda: fresh(temp),
                    check=lambda tree=tree, count=count: same_tree(tree, temp, f"ours, {count} files")),
            Subject(f"unzip, {count} files", ["unzip", "-o", "-q", scale_zip, "-d", target],
                    prepare=lambda target=target: fresh(target)),
        ]
        measure(pair, SCALE_RUNS, warm_up=count < 10000)
        scale.append((count, pair))
    shutil.rmtree(temp, ignore_errors=True)
    shutil.rmtree(mixed_temp, ignore_errors=True)
    subprocess.run(["wineserver", "-k"], check=False)

    report = write_report(cores, payload_bytes, payload_files, builders, subjects, scale, ours, zipped, nsis,
                          drains, check_costs)
    print(report)
    text = RESULTS.read_text() if RESULTS.exists() else "# Benchmark\n\n<!-- bench:begin -->\n<!-- bench:end -->\n"
    begin, end = "<!-- bench:begin -->", "<!-- bench:end -->"
    if begin in text and end in text:
        text = text[:text.index(begin) + len(begin)] + "\n" + report + text[text.index(end):]
    else:
        text += f"\n{begin}\n{report}{end}\n"
    RESULTS.write_text(text)
    say(f"written to {RESULTS}")
    return 0


def write_report(cores, payload_bytes, payload_files, builders, subjects, scale, ours, zipped, nsis,
                 drains, check_costs) -> str:
    by = {s.name: s for s in subjects + builders}
    trivial = by["Wine, trivial program"]
    mine = by["ours (sfxstub) -s"]
    nsis_run, unzip_run = by["NSIS zlib /S"], by["unzip -o -q (native)"]
    floor = by["inflate floor, our data"]
    cpu = ""
    try:
        cpu = re.search(r"model name\s*:\s*(.*)", Path("/proc/cpuinfo").read_text()).group(1)
    except (OSError, AttributeError):
        pass
    wine_version = subprocess.run(["wine", "--version"], stdout=subprocess.PIPE, text=True).stdout.strip()
    lines = [
        f"Measured {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())} on {cores} cores ({cpu}), "
        f"{platform.system()} {platform.release()}, {wine_version}; "
        f"payload {payload_bytes / 1e6:.1f} MB in {payload_files} files; "
        f"medians of {RUNS} runs (scale: {SCALE_RUNS}).",
        "",
        "| subject | median s | min s | peak RSS MiB | ours / this | every run, s |",
        "|---|---:|---:|---:|---:|---|",
    ]
    for s in subjects:
        mark = "" if s is mine else ratio(mine.seconds, s.seconds)
        every = " ".join(f"{t:.2f}" for t in s.times)
        lines.append(f"| {s.name} | {s.seconds:.3f} | {min(s.times):.3f} | {s.peak / 1024:.1f} | {mark} | {every} |")
    check = check_costs.get("GetQueueStatus", 0.0)
    drain_seconds = drains * check / 1e6
    lines += ["", f"Queue drains: ours drained the message queue {drains} times in one run (counted in an untimed "
              f"run under WINEDEBUG=+server). One look at an empty queue costs {check:.1f} us with GetQueueStatus "
              f"and {check_costs.get('PeekMessageA', 0.0):.1f} us with PeekMessageA here (queue_check.exe, "
              f"60,000 calls, median of 3), so the drains take about {drain_seconds:.2f} s of ours' "
              f"{mine.seconds:.2f} s; the goal against NSIS leaves {0.55 * nsis_run.seconds:.2f} s for the whole run."]
    lines += ["", f"Builders (pinned to {BUILDER_CORES} cores; sfxpack with -j {BUILDER_CORES}):", "",
              "| builder | median s | output bytes | every run, s |", "|---|---:|---:|---|"]
    sizes = {"sfxpack build": ours.stat().st_size, "zip -r -6": zipped.stat().st_size}
    for s in builders:
        lines.append(f"| {s.name} | {s.seconds:.3f} | {sizes[s.name]} | {' '.join(f'{t:.2f}' for t in s.times)} |")
    lines.append(f"| NSIS zlib installer (makensis, untimed) | | {nsis.stat().st_size} | |")
    lines += ["", "Scale, small files (per added file: the time between one count and the next, divided by the "
              "files added, so that start-up drops out):", "",
              "| files | ours median s | ours ms per added file | unzip median s | unzip ms per added file "
              "| ours, every run, s |",
              "|---:|---:|---:|---:|---:|---|"]
    per_file = []
    previous = None
    for count, (o, u) in scale:
        if previous:
            added = count - previous[0]
            ours_step = 1000 * (o.seconds - previous[1].seconds) / added
            unzip_step = f"{1000 * (u.seconds - previous[2].seconds) / added:.3f}"
            per_file.append(ours_step)
            step = f"{ours_step:.3f}"
        else:
            step = unzip_step = ""
        lines.append(f"| {count} | {o.seconds:.3f} | {step} | {u.seconds:.3f} | {unzip_step} | "
                     f"{' '.join(f'{t:.2f}' for t in o.times)} |")
        previous = (count, o, u)
    build_ratio = by["zip -r -6"].seconds / by["sfxpack build"].seconds
    size_diff = (sizes["sfxpack build"] - sizes["zip -r -6"]) / sizes["zip -r -6"]
    memory_over = mine.peak - trivial.peak
    lines += ["", "Goals:", "",
              f"- ours / NSIS = {ratio(mine.seconds, nsis_run.seconds)} (goal <= 0.55x): "
              f"{verdict(mine.seconds <= 0.55 * nsis_run.seconds)}",
              f"- ours / native unzip = {ratio(mine.seconds, unzip_run.seconds)} (goal <= 1.0x): "
              f"{verdict(mine.seconds <= unzip_run.seconds)}",
              f"- ours / inflate floor (our data) = {ratio(mine.seconds, floor.seconds)} (goal <= 1.4x): "
              f"{verdict(mine.seconds <= 1.4 * floor.seconds)}",
              f"- peak memory: ours {mine.peak} KiB, trivial program {trivial.peak} KiB, "
              f"{memory_over:+d} KiB (goal <= +1024): {verdict(memory_over <= 1024)}",
              f"- sfxpack build {build_ratio:.2f}x faster than zip -r -6 (goal >= 3x): {verdict(build_ratio >= 3)}; "
              f"size {100 * size_diff:+.2f}% of zip's (goal within 1%): {verdict(abs(size_diff) <= 0.01)}"]
    if len(per_file) >= 2 and per_file[0] > 0:
        growth = per_file[-1] / per_file[0]
        lines.append(f"- scale: a file added from {scale[-2][0]} to {scale[-1][0]} files costs {growth:.2f}x one "
                     f"added from {scale[0][0]} to {scale[1][0]} (proportional: about 1x, not rising with the "
                     f"count): {verdict(growth <= 1.5)}")
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    sys.exit(main())
