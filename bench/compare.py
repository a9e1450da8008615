"""Several builds of the stub side by side: ./sfx bench compare LABEL=STUB ...

Each STUB (a sfxstub.exe, say one per commit of a change) makes a package of
the main payload and of the scale trees with dist/sfxpack; every package runs
under both Wines, pinned and unpinned (the scale packages pinned only),
interleaved with the NSIS installer of the same tree, in one run. Medians of
SFX_BENCH_RUNS runs (scale: SFX_BENCH_SCALE_RUNS), as in bench.py, whose
placement, payloads and helpers this uses. SFX_COMPARE_SCALE gives the scale
counts (default "1000 10000": the per-file figure is their difference).
The tables go into bench/results.md between the compare markers.
"""
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bench  # noqa: E402
import wineenv  # noqa: E402
from bench import PINNED, PROGRAMS, RUNS, SCALE_RUNS, WORK, fresh, measure, ratio, same_tree, say, twins  # noqa: E402
from wineenv import winpath  # noqa: E402

COUNTS = [int(n) for n in os.environ.get("SFX_COMPARE_SCALE", "1000 10000").split()]
BEGIN, END = "<!-- compare:begin -->", "<!-- compare:end -->"


def parse(arguments):
    stubs = []
    for argument in arguments:
        label, _, path = argument.partition("=")
        if not label or not path or not Path(path).is_file():
            raise SystemExit(f"bench: compare: give LABEL=STUB with an existing stub file, not {argument!r}")
        stubs.append((label, Path(path).resolve()))
    if not stubs:
        raise SystemExit("usage: ./sfx bench compare LABEL=STUB [LABEL=STUB ...]")
    return stubs


def build(stub: Path, tree: Path, out: Path) -> Path:
    out.unlink(missing_ok=True)
    bench.run([bench.DIST / "sfxpack", "build", "-o", out, "--stub", stub, tree], stdout=subprocess.DEVNULL)
    return out


def main(arguments) -> int:
    stubs = parse(arguments)
    WORK.mkdir(parents=True, exist_ok=True)
    payload = bench.payload_tree("main")
    trees = {count: bench.payload_tree("scale", count) for count in COUNTS}
    wine8 = wineenv.host_wine()
    wine10 = wineenv.chroot_wine(bench.ROOT / "bench" / "wine10.sh", [bench.BUILD])
    wines = [wine8] + ([wine10] if wine10 else [])
    try:
        temps = {}
        for wine in wines:
            if wine is wine10:
                wine.fresh_prefix()
            wine.warm_up = PROGRAMS / "bench_trivial.exe"
            wine.start_server(PINNED)
            temps[wine] = fresh(wine.host_prefix / "drive_c" / "TEMP")
            wine.set_temp("C:\\TEMP")

        say(f"packages of the payload for {len(stubs)} stubs")
        packages = {label: build(stub, payload, WORK / f"compare-{label}.exe") for label, stub in stubs}
        nsis = bench.nsis_installer(payload, WORK / "nsis.exe")
        nsis_target = WORK / "nsis-target"
        rows = {}
        for wine in wines:
            temp = temps[wine]
            rows[wine] = [twins(label, wine.command(package, "-s"), wine, prepare=lambda temp=temp: fresh(temp),
                                check=lambda temp=temp: same_tree(payload, temp, label))
                          for label, package in packages.items()]
            rows[wine].append(twins("NSIS", wine.command(nsis, "/S", "/D=" + winpath(nsis_target)), wine,
                                    prepare=lambda: fresh(nsis_target)))
        measure([s for wine in wines for s in bench.subjects_of(rows[wine])], RUNS, warm_up=True)

        scale = {}
        for count, tree in trees.items():
            say(f"scale: {count} files")
            target = WORK / f"scale{count}-nsis"
            installer = bench.nsis_installer(tree, WORK / f"nsis-scale{count}.exe")
            here = {}
            for wine in wines:
                temp = temps[wine]
                here[wine] = [twins(label, wine.command(build(stub, tree, WORK / f"compare-{label}-{count}.exe"),
                                                        "-s"), wine, both=False,
                                    prepare=lambda temp=temp: fresh(temp),
                                    check=lambda temp=temp, tree=tree: same_tree(tree, temp, label))
                              for label, stub in stubs]
                here[wine].append(twins("NSIS", wine.command(installer, "/S", "/D=" + winpath(target)), wine,
                                        both=False, prepare=lambda target=target: fresh(target)))
            measure([s for wine in wines for s in bench.subjects_of(here[wine])], SCALE_RUNS,
                    warm_up=count < 10000)
            scale[count] = here
        for wine in wines:
            wine.stop_server()
            shutil.rmtree(temps[wine], ignore_errors=True)
        report = write(stubs, wines, rows, scale)
    finally:
        for wine in wines:
            wine.close()
    print(report)
    text = bench.RESULTS.read_text()
    if BEGIN in text and END in text:
        text = text[:text.index(BEGIN) + len(BEGIN)] + "\n" + report + text[text.index(END):]
    else:
        text += f"\n{BEGIN}\n{report}{END}\n"
    bench.RESULTS.write_text(text)
    say(f"written to {bench.RESULTS}")
    return 0


def write(stubs, wines, rows, scale) -> str:
    lines = [f"Compared {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}: the payload's package made with each "
             f"stub, medians of {RUNS} runs (scale: {SCALE_RUNS}), every subject interleaved with the others; "
             f"pinned on core {bench.cores_text(PINNED)}, unpinned over {bench.cores_text(bench.FREE)}. "
             "Stubs: " + "; ".join(f"{label} = {stub.name}, {stub.stat().st_size} bytes" for label, stub in stubs)
             + ".", ""]
    header = "| stub |"
    rule = "|---|"
    for wine in wines:
        header += f" {wine.name} pinned s | / NSIS | {wine.name} unpinned s | / NSIS |"
        rule += "---:|---:|---:|---:|"
    lines += [header, rule]
    for i, (label, _) in enumerate(stubs + [("NSIS", None)]):
        cells = f"| {label} |"
        for wine in wines:
            row, nsis = rows[wine][i], rows[wine][-1]
            mine = row is nsis
            cells += (f" {row.pinned.seconds:.3f} | {'' if mine else ratio(row.pinned.seconds, nsis.pinned.seconds)} |"
                      f" {row.unpinned.seconds:.3f} |"
                      f" {'' if mine else ratio(row.unpinned.seconds, nsis.unpinned.seconds)} |")
        lines.append(cells)
    counts = sorted(scale)
    if len(counts) >= 2:
        a, b = counts[0], counts[-1]
        lines += ["", f"Per added file from {a} to {b} files (scale payload), pinned, ms:", ""]
        header, rule = "| stub |", "|---|"
        for wine in wines:
            header += f" {wine.name} | / NSIS |"
            rule += "---:|---:|"
        lines += [header, rule]
        for i, (label, _) in enumerate(stubs + [("NSIS", None)]):
            cells = f"| {label} |"
            for wine in wines:
                ra, rb = scale[a][wine], scale[b][wine]
                mine = 1000 * (rb[i].pinned.seconds - ra[i].pinned.seconds) / (b - a)
                nsis = 1000 * (rb[-1].pinned.seconds - ra[-1].pinned.seconds) / (b - a)
                cells += f" {mine:.3f} | {'' if i == len(stubs) else ratio(mine, nsis)} |"
            lines.append(cells)
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
