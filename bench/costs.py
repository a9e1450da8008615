"""What a run costs besides its time, measured for the changes to come:

- the Wine server requests per extracted file, and which of the program's
  calls makes each (a one-file and a two-file package, or installer, run
  under WINEDEBUG=+relay with the server's trace of every request
  (wineserver -d1) in the same file;
  the second file's requests are the difference of the two);
- the calls on files of a run (strace -f -y -T on the program and its
  children and, at the same time, on the Wine server; calls on pipes,
  sockets and devices, such as the requests to the server, left out);
- the bytes a run writes, as the kernel accounts them (/proc/PID/io of the
  program, read before it is reaped, and of the server, before and after).

All of it is untimed: tracing slows the programs down many times over.
"""
import os
import re
import signal
import subprocess
import tempfile
import time
from collections import Counter, OrderedDict
from pathlib import Path

CALL = re.compile(rb"^([0-9a-f]+):Call ([\w.]+)\(.*\) ret=([0-9a-f]{8})$")
RET = re.compile(rb"^([0-9a-f]+):Ret  ([\w.]+)\(\) retval=[0-9a-f]+ ret=([0-9a-f]{8})$")
REQUEST = re.compile(rb"^([0-9a-f]+): ([a-z_0-9]+)\( ")
OUTSIDE = "(between the program's calls)"


def image_range(exe: Path):
    """The address range of an executable at its preferred base (Wine maps a
    program there when nothing else is)."""
    data = exe.read_bytes()[:4096]
    pe = int.from_bytes(data[0x3C:0x40], "little")
    optional = pe + 24
    base = int.from_bytes(data[optional + 28:optional + 32], "little")
    size = int.from_bytes(data[optional + 56:optional + 60], "little")
    return base, base + size


def attribute(trace: Path, exe: Path, marker: bytes):
    """(call, request) counts of the program's thread: the thread whose own
    calls name marker (the payload's file name). Each request goes to the
    program's outermost call that is running when it is made."""
    low, high = image_range(exe)
    mine = lambda ret: low <= int(ret, 16) < high  # noqa: E731
    thread = None
    with open(trace, "rb") as lines:
        for line in lines:
            call = CALL.match(line.rstrip(b"\n"))
            if call and marker in line and mine(call.group(3)):
                thread = call.group(1)
                break
    if thread is None:
        raise SystemExit(f"bench: no call of {exe.name} names {marker.decode()} in {trace}")
    counts, order, stack = Counter(), OrderedDict(), []
    with open(trace, "rb") as lines:
        for line in lines:
            line = line.rstrip(b"\n")
            if not line.startswith(thread + b":"):
                continue
            call = CALL.match(line)
            if call:
                if mine(call.group(3)):
                    stack.append(call.group(2).decode())
                continue
            ret = RET.match(line)
            if ret:
                if mine(ret.group(3)) and stack:
                    stack.pop()
                continue
            request = REQUEST.match(line)
            if request:
                key = (stack[0] if stack else OUTSIDE, request.group(2).decode())
                counts[key] += 1
                order.setdefault(key, len(order))
    return counts, order


def traced_run(wine, command_args, exe: Path, marker: bytes, cores, trace: Path, prepare=None):
    if prepare:
        prepare()
    wine.start_server(cores, trace=trace)
    with open(trace, "ab") as log:
        subprocess.run(wine.command(*command_args), env=wine.env(WINEDEBUG="+relay"), stdout=subprocess.DEVNULL,
                       stderr=log, check=True, timeout=900, preexec_fn=lambda: os.sched_setaffinity(0, cores))
    wine.stop_server()
    return attribute(trace, exe, marker)


def requests_per_file(wine, runs, cores, work: Path):
    """runs: (label, one-file (args, exe, prepare), two-file (args, exe,
    prepare), marker). For each label: the whole one-file run's request
    count, and the requests that the second file added, as (call, request,
    count) in the order they first came."""
    result = {}
    for label, one, two, marker in runs:
        counts = []
        for i, (args, exe, prepare) in enumerate((one, two)):
            trace = work / f"trace-{label.split()[0].lower()}-{i + 1}.txt"
            trace.unlink(missing_ok=True)
            counts.append(traced_run(wine, args, exe, marker, cores, trace, prepare))
            trace.unlink(missing_ok=True)
        (first, _), (second, order) = counts
        added = [(call, request, second[(call, request)] - first[(call, request)])
                 for (call, request) in sorted(order, key=order.get)
                 if second[(call, request)] > first[(call, request)]]
        result[label] = {"one_file": sum(first.values()), "added": added,
                         "per_file": sum(second.values()) - sum(first.values())}
    return result


LINE = re.compile(r"^(\d+)\s+(?:(\w+)\((.*)|<\.\.\. (\w+) resumed>(.*))$")
ELAPSED = re.compile(r"<(\d+\.\d+)>$")
FD = re.compile(r"^-?\d+<([^>]*)>")
FILE_CALLS = ("read", "write", "pread64", "pwrite64", "readv", "writev", "openat", "open", "close", "lseek",
              "_llseek", "ftruncate", "ftruncate64", "fstat", "fstat64", "newfstatat", "fstatat64", "statx",
              "stat64", "lstat64", "getdents64", "unlink", "unlinkat", "rename", "renameat", "renameat2", "mkdir",
              "mkdirat", "rmdir", "fsync", "fdatasync", "utimensat", "fcntl", "fcntl64", "flock", "fadvise64",
              "fadvise64_64", "fallocate", "chdir", "fchdir", "access", "faccessat", "faccessat2", "readlink",
              "readlinkat", "fstatfs", "fstatfs64", "statfs", "statfs64", "fgetxattr", "fsetxattr", "getxattr",
              "setxattr", "lgetxattr", "fchmod", "chmod", "fchmodat", "dup", "dup2", "dup3")


def on_files(arguments: str) -> bool:
    """Whether a call's first argument is a path, or a descriptor of a file
    or folder (not a pipe, socket, device or /proc)."""
    if arguments.startswith('"') or arguments.startswith("AT_FDCWD"):
        return True
    fd = FD.match(arguments)
    return bool(fd) and fd.group(1).startswith("/") and not fd.group(1).startswith(("/dev/", "/proc/"))


def file_calls_of(trace: Path) -> dict:
    """{syscall: [calls, seconds]} of the calls on files in an strace -f -y -T
    trace; a call that strace shows in two parts counts once, with the time
    of its second part."""
    table, pending = {}, {}
    with open(trace, errors="replace") as lines:
        for line in lines:
            match = LINE.match(line.rstrip("\n"))
            if not match:
                continue
            pid, name, arguments = match.group(1), match.group(2), match.group(3)
            if name is None:
                key = pending.pop(pid, None)
                elapsed = ELAPSED.search(match.group(5))
                if key and elapsed:
                    table[key][1] += float(elapsed.group(1))
                continue
            if name not in FILE_CALLS or not on_files(arguments):
                continue
            entry = table.setdefault(name, [0, 0.0])
            entry[0] += 1
            if arguments.endswith("<unfinished ...>"):
                pending[pid] = name
            else:
                elapsed = ELAPSED.search(arguments)
                if elapsed:
                    entry[1] += float(elapsed.group(1))
    return table


def strace_run(command, env, cores, out: Path) -> None:
    """strace -f of a command and what it starts. Wine's own processes run
    already (the server's warm-up started them), so strace follows the
    program alone and ends with it; should something it starts live on,
    strace is interrupted after a while."""
    tracer = subprocess.Popen(["strace", "-I1", "-f", "-y", "-T", "-o", str(out), "--"] + command, env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              preexec_fn=lambda: os.sched_setaffinity(0, cores))
    try:
        tracer.wait(timeout=600)
    except subprocess.TimeoutExpired:
        tracer.send_signal(signal.SIGINT)
        tracer.wait(timeout=60)


def file_system_calls(wine, args, cores, work: Path, prepare=None):
    """The calls on files of one run, for the program (with what it starts)
    and for the Wine server, traced at the same time: {"program": table,
    "server": table}, each {syscall: [calls, seconds]}."""
    if prepare:
        prepare()
    wine.start_server(cores)
    program_out, server_out = work / "strace-program.txt", work / "strace-server.txt"
    server_trace = subprocess.Popen(["strace", "-f", "-y", "-T", "-o", str(server_out), "-p", str(wine.server.pid)],
                                    stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    strace_run(wine.command(*args), wine.env(), cores, program_out)
    server_trace.send_signal(signal.SIGINT)
    server_trace.wait(timeout=60)
    wine.stop_server()
    tables = {"program": file_calls_of(program_out), "server": file_calls_of(server_out)}
    program_out.unlink()
    server_out.unlink()
    return tables


def read_io(pid: int) -> dict:
    values = {}
    for line in Path(f"/proc/{pid}/io").read_text().splitlines():
        name, value = line.split(":")
        values[name] = int(value)
    return values


def bytes_written(wine, args, cores, prepare=None) -> dict:
    """/proc/PID/io of one run of the program, read while it is a zombie (so
    its reaped children are in it), and the server's growth over the run."""
    if prepare:
        prepare()
    wine.start_server(cores)
    before = read_io(wine.server.pid)
    with tempfile.TemporaryFile() as output:
        process = subprocess.Popen(wine.command(*args), env=wine.env(), stdout=output, stderr=output,
                                   preexec_fn=lambda: os.sched_setaffinity(0, cores))
        os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOWAIT)
        program = read_io(process.pid)
        process.wait()
    server_now = read_io(wine.server.pid)
    wine.stop_server()
    server = {name: server_now[name] - before[name] for name in before}
    return {"program": program, "server": server}
