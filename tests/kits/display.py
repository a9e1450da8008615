"""A real X display for the tests that look at and drive the stub's windows.

`Display` starts Xvfb on a free display number (Xvfb picks it, -displayfd)
and gives the stub a Wine prefix of its own, so that the prefix's desktop
process belongs to this display alone and tests without a display never meet
it. In that prefix Wine draws the window frames itself (X11 Driver
"Managed" = "N"): no window manager is needed, the X window of a dialog is
exactly its Windows window rectangle, and Wine gives the keyboard focus to the
window it activates.

Helpers: find and wait for windows by their exact title (xdotool), type keys,
click, take screenshots (ImageMagick `import`) into $SFX_BUILD_DIR/screenshots/,
read pixels, and read a window's controls through tests/programs/wintext.exe.

Use the `display` fixture (one per test module and xdist worker), or
`with Display.start("name") as d: ...`.
"""
import contextlib
import os
import re
import shutil
import subprocess
import time
from concurrent.futures import Future, ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

import pytest

from conftest import (BUILD, PROGRAMS, WINEPREFIX, copy_wine_prefix, end_wine_server, run_stub, set_registry_value,
                      wine_run)

SCREENSHOTS = BUILD / "screenshots"
SCREEN_WIDTH, SCREEN_HEIGHT = 1024, 768

# The captions: dialogs 101 and 102 say "Exe", every message box "EXE".
DIALOG_CAPTION = "Zolvane Self-extracting Exe"
BOX_CAPTION = "Zolvane Self-extracting EXE"


@dataclass
class Geometry:
    x: int
    y: int
    width: int
    height: int

    def centred(self) -> bool:
        """Where a window centred by (screen - size) / 2 lies."""
        return (self.x, self.y) == ((SCREEN_WIDTH - self.width) // 2, (SCREEN_HEIGHT - self.height) // 2)

    def box(self) -> tuple:
        """(left, top, right, bottom), as Image takes a box."""
        return self.x, self.y, self.x + self.width, self.y + self.height


@dataclass
class Control:
    id: int
    class_name: str
    text: str
    # Where the control lies in a screenshot of its window.
    geometry: Geometry


@dataclass
class WindowInfo:
    """A top-level window as another Windows program sees it."""
    geometry: Geometry
    visible: bool
    class_name: str
    controls: list

    def texts(self) -> list:
        return [c.text for c in self.controls]

    def control(self, control_id: int) -> Optional[Control]:
        return next((c for c in self.controls if c.id == control_id), None)


class Image:
    """An RGB picture read from ImageMagick as a binary PPM."""

    def __init__(self, ppm: bytes):
        match = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", ppm)
        if not match or match.group(3) != b"255":
            raise ValueError("not a binary PPM")
        self.width, self.height = int(match.group(1)), int(match.group(2))
        self.data = ppm[match.end():]
        self.ppm = ppm
        self.path: Optional[Path] = None

    def pixel(self, x: int, y: int) -> tuple:
        i = 3 * (y * self.width + x)
        return tuple(self.data[i:i + 3])

    def region(self, box: tuple) -> bytes:
        """The pixels of box (left, top, right, bottom), row by row."""
        left, top, right, bottom = box
        return b"".join(self.data[3 * (y * self.width + left):3 * (y * self.width + right)] for y in range(top, bottom))

    def count(self, rgb: tuple, box: Optional[tuple] = None) -> int:
        """Pixels of exactly this colour, in box (left, top, right, bottom)
        or the whole picture."""
        left, top, right, bottom = box or (0, 0, self.width, self.height)
        return sum(1 for y in range(top, bottom) for x in range(left, right) if self.pixel(x, y) == rgb)


@contextlib.contextmanager
def xvfb():
    """An Xvfb server on a display number that it picks itself (-displayfd);
    gives the number (without the colon) and the server process, and ends
    the server afterwards. Skips the test when Xvfb is missing or does not
    start."""
    if not shutil.which("Xvfb"):
        pytest.skip("Xvfb is not installed")
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                               f"{SCREEN_WIDTH}x{SCREEN_HEIGHT}x24", "-nolisten", "tcp"],
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    try:
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            pytest.skip("Xvfb did not start")
        yield number, server
    finally:
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


def _private_prefix(name: str) -> Path:
    """A copy of the booted shared prefix (hard links for the installed
    files, real copies of the registry files, which wineserver rewrites)."""
    # One per process: xdist workers, and test runs side by side, never share.
    prefix = Path(f"{WINEPREFIX}.display-{name}-{os.getpid()}")
    copy_wine_prefix(prefix)
    set_registry_value(prefix, r"HKCU\Software\Wine\X11 Driver", "Managed", "N")
    return prefix


class Display:
    def __init__(self, number: str, prefix: Path, name: str):
        self.name = ":" + number
        self.prefix = prefix
        self.label = name
        self._pool = ThreadPoolExecutor(max_workers=4)

    @classmethod
    @contextlib.contextmanager
    def start(cls, name: str = "display"):
        if not (shutil.which("xdotool") and shutil.which("import")):
            pytest.skip("xdotool or ImageMagick is not installed")
        with xvfb() as (number, _):
            display = cls(number, _private_prefix(name), name)
            try:
                yield display
            finally:
                display.close()

    def close(self):
        """Ends every program of the prefix and removes the prefix (the X
        server ends with the xvfb context around it)."""
        end_wine_server(self.prefix)
        self._pool.shutdown(wait=True)
        shutil.rmtree(self.prefix, ignore_errors=True)

    # Running programs on this display.

    def unix_env(self) -> dict:
        """The unix_env for conftest.run_stub that selects this display's prefix."""
        return {"WINEPREFIX": str(self.prefix)}

    def wine_env(self) -> dict:
        env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree,mshtml=", DISPLAY=self.name)
        return env

    def start_stub(self, exe: Path, *args, **kwargs) -> Future:
        """conftest.run_stub on this display, in the background; the Future
        gives its StubRun."""
        kwargs.setdefault("timeout", 60)
        return self._pool.submit(run_stub, exe, *args, display=self.name, unix_env=self.unix_env(), **kwargs)

    def run(self, exe: Path, *args, timeout: float = 60):
        """conftest.wine_run on this display."""
        return wine_run(exe, *args, display=self.name, unix_env=self.unix_env(), timeout=timeout)

    def window_info(self, caption: str) -> list:
        """Every top-level window with exactly this caption, with its controls."""
        result = self.run(PROGRAMS / "wintext.exe", caption)
        windows = []
        for line in result.stdout.decode("cp1252").splitlines():
            kind, _, rest = line.partition(" ")
            if kind == "window":
                x, y, w, h, visible, class_name = rest.split(" ", 5)
                windows.append(WindowInfo(Geometry(int(x), int(y), int(w), int(h)), visible == "1",
                                          class_name, []))
            elif kind == "child" and windows:
                control_id, x, y, w, h, class_name, text = (rest.split(" ", 6) + [""])[:7]
                windows[-1].controls.append(Control(int(control_id), class_name, text,
                                                    Geometry(int(x), int(y), int(w), int(h))))
        return windows

    # X side: windows, keys, pointer, pictures.

    def xdotool(self, *args, check=True) -> str:
        result = subprocess.run(["xdotool", *map(str, args)], env=self.wine_env(), capture_output=True,
                                text=True, timeout=30)
        if check and result.returncode != 0:
            raise AssertionError(f"xdotool {' '.join(map(str, args))}: {result.stderr.strip()}")
        return result.stdout

    def windows(self, title: str) -> list:
        """The ids of the visible X windows whose title is exactly title
        (xdotool's own search ignores letter case, and the dialogs and the
        boxes differ only in it)."""
        found = self.xdotool("search", "--onlyvisible", "--name", "^" + re.escape(title) + "$", check=False)
        ids = []
        for window in found.split():
            name = self.xdotool("getwindowname", window, check=False).rstrip("\n")
            if name == title:
                ids.append(int(window))
        return ids

    def wait_for_window(self, title: str, timeout: float = 60, exclude=(), stub: Optional[Future] = None) -> int:
        """The id of a visible window with this exact title, once there is one
        (not one of exclude). Fails when the stub ends before that."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for window in self.windows(title):
                if window not in exclude:
                    return window
            if stub is not None and stub.done():
                raise AssertionError(f"the stub ended before a window {title!r} appeared: {stub.result()}")
            time.sleep(0.1)
        self.screenshot(f"timeout-{self.label}")
        raise AssertionError(f"no window {title!r} within {timeout} s")

    def visible_windows(self) -> set:
        return {int(w) for w in self.xdotool("search", "--onlyvisible", "--name", ".", check=False).split()}

    def wait_gone(self, window: int, timeout: float = 30):
        deadline = time.monotonic() + timeout
        while window in self.visible_windows():
            if time.monotonic() > deadline:
                raise AssertionError(f"window {window} still there after {timeout} s")
            time.sleep(0.1)

    def geometry(self, window: int) -> Geometry:
        values = dict(line.split("=", 1) for line in self.xdotool("getwindowgeometry", "--shell", window).split())
        return Geometry(int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"]))

    def focus(self, window: int):
        """Puts the pointer over the window and gives it the keyboard."""
        g = self.geometry(window)
        self.xdotool("mousemove", g.x + g.width // 2, g.y + g.height // 2)
        self.xdotool("windowfocus", window, check=False)

    def key(self, *keys: str, window: Optional[int] = None):
        if window is not None:
            self.focus(window)
        self.xdotool("key", "--delay", "50", *keys)

    def type(self, text: str, window: Optional[int] = None):
        if window is not None:
            self.focus(window)
        self.xdotool("type", "--delay", "30", text)

    def click(self, window: int, x: int, y: int):
        """A left click at (x, y) inside the window."""
        g = self.geometry(window)
        self.xdotool("mousemove", g.x + x, g.y + y)
        self.xdotool("click", "1")

    def grab(self, window: Optional[int] = None) -> "Image":
        """The pixels of the screen or of one window, now."""
        result = subprocess.run(["import", "-window", "root" if window is None else str(window), "-depth", "8",
                                 "ppm:-"], env=self.wine_env(), check=True, capture_output=True, timeout=30)
        return Image(result.stdout)

    def screenshot(self, name: str, window: Optional[int] = None) -> "Image":
        """The screen, or one window, kept as an artefact in
        $SFX_BUILD_DIR/screenshots/NAME.png; returns its pixels (image.path
        is the file)."""
        image = self.grab(window)
        SCREENSHOTS.mkdir(parents=True, exist_ok=True)
        image.path = SCREENSHOTS / f"{name}.png"
        subprocess.run(["convert", "ppm:-", str(image.path)], input=image.ppm, check=True, capture_output=True,
                       timeout=30)
        return image


@pytest.fixture(scope="module")
def display(request, wine_prefix):
    """An Xvfb display and a Wine prefix of its own, for one test module."""
    with Display.start(Path(request.module.__file__).stem) as d:
        yield d
