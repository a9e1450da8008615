"""The stub's dialogs at 144 DPI (LogPixels 144, 150 %), against the same
run at 96: the password dialog and the progress dialog grow with the DPI,
and the owner-drawn bar is still painted whole (frame, fill and rest) and
inside its control. Screenshots stay in $SFX_BUILD_DIR/screenshots/.

The progress dialog is held still for its picture by a package whose second
segment cannot be written (a folder stands where its temporary archive
goes): the failure's box waits with the dialog behind it, and is moved
aside."""
import contextlib
import os
import time

from conftest import build_package, make_tree, set_registry_value
from kits.display import BOX_CAPTION, DIALOG_CAPTION, Display

NAVY, WHITE, BLACK = (0, 0, 128), (255, 255, 255), (0, 0, 0)
PASSWORD = "Sesame"


@contextlib.contextmanager
def display_at(dpi: int):
    """A display whose Wine prefix has the given LogPixels. The setting is
    made before the prefix's wineserver starts with the display."""
    with Display.start(f"dpi{dpi}") as display:
        set_registry_value(display.prefix, r"HKCU\Control Panel\Desktop", "LogPixels", str(dpi), "REG_DWORD")
        yield display


def held_package(case_dir):
    """Segments of 7, 14 and 1 copy blocks, then one of 9 whose temporary
    archive is blocked, so the run stops at 70 % with a box
    (IDS_CREATE_FAILED): the file of one block before it lies in a folder
    named like the temporary archive, in the same folder."""
    # The second is of a fixed size, the same for either stub's run.
    tree = make_tree(case_dir / "payload", {"A.BIN": os.urandom(48 * 1024), "SETUP.EXE": os.urandom(109981),
                                            "SUB/~ZV_CMPX.~~~/X": b"x", "SUB/~~B.BIN": os.urandom(64 * 1024)})
    password_file = case_dir / "password.txt"
    password_file.write_text(PASSWORD + "\n")
    package = build_package(case_dir / "package.exe", [tree], "--password-file", str(password_file),
                            "--level", "0")
    (case_dir / "temp").mkdir()
    return package


def find_bar(image):
    """The bar control's rectangle (left, top, width, height) in the picture
    of the progress dialog, from its navy fill: the fill begins 2 pixels
    inside the control and ends 2 pixels before its bottom; to the right of
    the fill the white rest runs up to the frame's face-coloured line."""
    low = int(image.height * 0.58)  # below the icon, which has navy too
    navy = [(x, y) for y in range(low, image.height) for x in range(image.width) if image.pixel(x, y) == NAVY]
    assert navy, "no navy fill in the lower part of the dialog"
    left, top = min(x for x, _ in navy), min(y for _, y in navy)
    bottom = max(y for _, y in navy)
    right = left
    while image.pixel(right, top) in (NAVY, WHITE):
        right += 1
    # right: the face line at width - 2; the highlight at width - 1.
    return left - 2, top - 2, right + 2 - (left - 2), bottom + 3 - (top - 2)


def check_bar_painted_whole(image, bar, percent):
    """The sunken frame as four unbroken lines of one colour each (shadow
    and black at the top and left, highlight and face at the bottom and
    right), and inside it navy up to the worked edge and white after it;
    the label is white on navy and navy on white, so nothing else shows."""
    left, top, width, height = bar
    px = lambda x, y: image.pixel(left + x, top + y)  # noqa: E731
    shadow, highlight, face = px(0, 0), px(0, height - 1), px(width - 2, 1)
    assert len({shadow, face, BLACK, NAVY}) == 4, (shadow, face)
    rings = [
        (shadow, [(x, 0) for x in range(0, width - 1)] + [(0, y) for y in range(1, height - 1)]),
        (BLACK, [(x, 1) for x in range(1, width - 2)] + [(1, y) for y in range(2, height - 2)]),
        (highlight, [(x, height - 1) for x in range(0, width - 1)] + [(width - 1, y) for y in range(1, height)]),
        (face, [(x, height - 2) for x in range(1, width - 2)] + [(width - 2, y) for y in range(1, height - 1)]),
    ]
    for colour, points in rings:
        wrong = [(x, y, px(x, y)) for x, y in points if px(x, y) != colour]
        assert not wrong, (colour, wrong[:5])
    edge = percent * (width - 2) // 100
    inside = [(x, y, px(x, y)) for y in range(2, height - 2) for x in range(2, width - 2)
              if px(x, y) not in (NAVY, WHITE)]
    assert not inside, inside[:5]
    assert all(px(x, 2) == NAVY for x in range(2, edge)) and all(px(x, 2) == WHITE for x in range(edge, width - 2))


def measure(display, case_dir, dpi):
    """Runs the held package; returns the two dialogs' sizes and the bar."""
    package = held_package(case_dir)
    stub = display.start_stub(package, cwd=case_dir, case=case_dir)
    dialog = display.wait_for_window(DIALOG_CAPTION, stub=stub)
    password = display.geometry(dialog)
    display.screenshot(f"dpi{dpi}-password", window=dialog)
    display.type(PASSWORD, window=dialog)
    display.key("Return")

    box = display.wait_for_window(BOX_CAPTION, stub=stub)
    [progress] = [w for w in display.window_info(DIALOG_CAPTION) if w.visible]
    assert progress.class_name == "Progress"
    assert progress.control(1000).text == "70"
    display.xdotool("windowmove", box, 0, 0)
    [window] = display.windows(DIALOG_CAPTION)
    deadline = time.monotonic() + 10
    while True:
        image = display.screenshot(f"dpi{dpi}-progress", window=window)
        if image.count(NAVY) > 100 or time.monotonic() > deadline:
            break
        time.sleep(0.2)
    bar = find_bar(image)
    check_bar_painted_whole(image, bar, 70)

    display.key("Return", window=box)  # IDS_CREATE_FAILED, then IDS_EXTRACT_FAILED for the outcome
    second = display.wait_for_window(BOX_CAPTION, stub=stub, exclude=[box])
    display.screenshot(f"dpi{dpi}-outcome", window=second)
    display.key("Return", window=second)
    run = stub.result(timeout=60)
    assert run.exit_code == 1603
    return password, progress.geometry, bar


def test_dialogs_scale_at_144_dpi_and_the_bar_stays_whole(tmp_path):
    sizes = {}
    for dpi in (96, 144):
        case_dir = tmp_path / str(dpi)
        case_dir.mkdir()
        with display_at(dpi) as display:
            sizes[dpi] = measure(display, case_dir, dpi)

    (password96, progress96, bar96), (password144, progress144, bar144) = sizes[96], sizes[144]
    ratio = lambda big, small: big / small  # noqa: E731
    for big, small in [(password144.width, password96.width), (password144.height, password96.height),
                       (progress144.width, progress96.width), (progress144.height, progress96.height),
                       (bar144[2], bar96[2]), (bar144[3], bar96[3]),
                       (bar144[0], bar96[0]), (bar144[1], bar96[1])]:
        assert 1.35 <= ratio(big, small) <= 1.65, (sizes, big, small)
    # The bar lies inside its dialog, its right edge short of the dialog's.
    for (geometry, (left, top, width, height)) in [(progress96, bar96), (progress144, bar144)]:
        assert left > 0 and top > 0
        assert left + width < geometry.width and top + height < geometry.height
