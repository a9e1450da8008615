"""The Wines the benchmark runs the same Windows binaries under: the machine's
own (Debian 12's Wine 8) and Debian 13's Wine 10 in the tree that
bench/wine10.sh keeps, reached through chroot in a mount namespace of its own.

Each has a fresh prefix for the run and one persistent Wine server, started
here in the foreground of a child process so that its process id is known:
the benchmark moves that server between cores (pinned to the programs' core,
or free over the benchmark's cores) before each measured command, and ends
it by that id.
"""
import os
import signal
import subprocess
import time
from pathlib import Path

QUIET = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}


def winpath(path: Path) -> str:
    """The Windows name of a Unix path: Z: is the root in both Wines, and the
    chroot sees the benchmark's folders at the same paths."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def set_cores(pid: int, cores) -> None:
    """Every thread of a running process onto these cores."""
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            os.sched_setaffinity(int(task.name), cores)
        except (ProcessLookupError, FileNotFoundError):
            pass


class Wine:
    """One Wine installation with its prefix and persistent server."""

    def __init__(self, name: str, prefix: Path, root: Path = None, holder: int = None, loader: str = "wine",
                 extra_env: dict = None):
        self.name, self.root, self.holder = name, root, holder
        self.loader = loader                # what starts a Windows program
        self.extra_env = extra_env or {}
        self.holder_process = None          # the process that keeps the mount namespace
        self.warm_up = None                 # a Windows program run once after each server start
        self.prefix = prefix                # as the Wine programs see it
        self.server = None                  # subprocess.Popen of wineserver -f -p
        self.server_log = None

    # ---- paths and commands ----------------------------------------------

    def host_path(self, path) -> Path:
        """A path of the Wine side as the host sees it."""
        return Path(f"{self.root}{path}") if self.root else Path(path)

    @property
    def host_prefix(self) -> Path:
        return self.host_path(self.prefix)

    def env(self, **extra) -> dict:
        return {**os.environ, "WINEPREFIX": str(self.prefix), **QUIET, **self.extra_env, **extra}

    def enter(self) -> list:
        """What goes before a command that must run on the Wine side."""
        if not self.root:
            return []
        return ["nsenter", "-t", str(self.holder), "-m", "--", "chroot", str(self.root)]

    def command(self, *args) -> list:
        return self.enter() + [self.loader] + [str(a) for a in args]

    def tool(self, *args) -> list:
        return self.enter() + [str(a) for a in args]

    def run(self, command, **kwargs):
        kwargs.setdefault("env", self.env())
        return subprocess.run([str(c) for c in command], check=True, **kwargs)

    def version(self) -> str:
        done = subprocess.run(self.tool(self.loader, "--version"), env=self.env(), stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
        return done.stdout.strip() or self.name

    # ---- prefix --------------------------------------------------------------

    def fresh_prefix(self) -> None:
        self.kill_servers()
        subprocess.run(["rm", "-rf", str(self.host_prefix)], check=True)
        env = self.env()
        env.pop("DISPLAY", None)
        subprocess.run(self.tool("wineboot", "-i"), env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        self.kill_servers()

    def set_temp(self, windows_path: str) -> None:
        """Wine takes TEMP from the prefix's registry, not from the Unix side."""
        for name in ("TEMP", "TMP"):
            self.run(self.command("reg", "add", r"HKCU\Environment", "/v", name, "/d", windows_path, "/f"),
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    # ---- the server ----------------------------------------------------------

    def kill_servers(self) -> None:
        """Ends whatever server serves this prefix (a server left by wineboot
        or a program lingers a few seconds after its last client)."""
        self.stop_server()
        subprocess.run(self.tool("wineserver", "-k"), env=self.env(), stderr=subprocess.DEVNULL, check=False)
        subprocess.run(self.tool("wineserver", "-w"), env=self.env(), check=False)

    def start_server(self, cores, trace: Path = None) -> None:
        """A persistent server on these cores; with trace, one that logs every
        request to that file. A first program starts Wine's own processes
        (services, winedevice, plugplay, explorer), which then live as long
        as the server: no measured or traced run starts them again."""
        self.kill_servers()
        command = self.tool("wineserver", "-f", "-p") + (["-d1"] if trace else [])
        # Appended to, by the server and by the program alike, so that their
        # lines come in the order they were written.
        self.server_log = open(trace, "ab") if trace else None
        # Neither the server nor the helper processes that the warm-up starts
        # get our standard handles: they would hold them until the server
        # ends, and whoever reads our output would wait for them.
        self.server = subprocess.Popen(command, env=self.env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=self.server_log or subprocess.DEVNULL,
                                       preexec_fn=lambda: os.sched_setaffinity(0, cores))
        time.sleep(0.3)
        if self.server.poll() is not None:
            raise SystemExit(f"bench: the {self.name} server did not start")
        if self.warm_up:
            self.run(self.command(self.warm_up), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL, preexec_fn=lambda: os.sched_setaffinity(0, cores))

    def pin_server(self, cores) -> None:
        if self.server:
            set_cores(self.server.pid, cores)

    def stop_server(self) -> None:
        if self.server:
            subprocess.run(self.tool("wineserver", "-k"), env=self.env(), stderr=subprocess.DEVNULL, check=False)
            try:
                self.server.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.kill(self.server.pid, signal.SIGKILL)
                self.server.wait()
            self.server = None
        if self.server_log:
            self.server_log.close()
            self.server_log = None

    def close(self) -> None:
        self.stop_server()
        if self.holder:
            os.kill(self.holder, signal.SIGTERM)
            self.holder_process.wait()
            self.holder = None


def host_wine() -> Wine:
    """The machine's Wine for 32-bit programs, in ./sfx's 32-bit prefix."""
    return Wine("Wine 8", Path(os.environ["SFX_WINEPREFIX"]), loader="/usr/lib/wine/wine",
                extra_env={"WINEARCH": "win32", "WINELOADER": "/usr/lib/wine/wine"})


def host_wine64() -> Wine:
    """The machine's Wine for 64-bit programs, in ./sfx's 64-bit prefix:
    the 64-bit loader, which runs on a host without 32-bit support too."""
    return Wine("Wine 8, 64-bit", Path(os.environ["SFX_WINEPREFIX64"]), loader="/usr/lib/wine/wine64",
                extra_env={"WINEARCH": "win64", "WINELOADER": "/usr/lib/wine/wine64"})


def chroot_wine(root_script: Path, shared) -> Wine:
    """Wine 10 in the cached Debian 13 tree, or None (bench/wine10.sh has said
    why). shared: the host folders the programs and their files live in,
    bound into the tree at the same paths."""
    made = subprocess.run(["bash", str(root_script)])
    if made.returncode != 0:
        return None
    root = Path(os.environ.get("SFX_CACHE_DIR", "/var/cache/sfx")) / "wine10-trixie"
    # A mount namespace held open by a sleeping process: the binds vanish
    # with it, whatever becomes of the benchmark.
    holder = subprocess.Popen(["unshare", "-m", "--propagation", "private", "--", "sleep", "infinity"])
    time.sleep(0.2)
    binds = [f"mount -t proc proc {root}/proc", f"mount --rbind /dev {root}/dev"]
    for folder in shared:
        binds.append(f"mkdir -p {root}{folder} && mount --bind {folder} {root}{folder}")
    subprocess.run(["nsenter", "-t", str(holder.pid), "-m", "--", "sh", "-c", " && ".join(binds)], check=True)
    wine = Wine("Wine 10", Path("/var/tmp/sfx-bench-prefix"), root=root, holder=holder.pid)
    wine.holder_process = holder
    return wine
