"""The stub's windows in a real display: the confirmation box, the password
dialog, the progress dialog and a failure's box, seen through screenshots and
driven with keys and the pointer as a user would. Screenshots stay in
$SFX_BUILD_DIR/screenshots/.

The texts of a window are read through tests/programs/wintext.exe, which runs
beside the stub on the same Wine desktop."""
import os
import struct
import time

import pytest

from conftest import ARCH, PROGRAMS, STUB, build_package, files_below, make_tree, run_stub, winpath
from kits import rawpkg
from kits.display import BOX_CAPTION, DIALOG_CAPTION, display  # noqa: F401
from kits.stillness import held_still

NAVY = (0, 0, 128)
PASSWORD = "Open Sesame"
LONGEST = "Sesame-" + "x" * 31 + "9"  # 39 characters, the most a password holds
assert len(LONGEST) == 39

IDC_MESSAGE_TEXT, IDC_PASSWORD_EDIT, IDC_PROGRESS_BAR = 200, 104, 1000
IDC_STATIC, IDOK = 0xFFFF, 1  # the icon has no id of its own: -1 in the template


def setup_package(case_dir, files=None, *extra_args):
    """A package whose setup program (SETUP.EXE, the recorder) writes
    case_dir/record.txt, so a test sees whether the hand-off took place."""
    tree = make_tree(case_dir / "payload", files or {"DATA/A.TXT": "a"})
    (tree / "SETUP.EXE").write_bytes((PROGRAMS / "setuprec.exe").read_bytes())
    return build_package(case_dir / "package.exe", [tree], "--setup", "SETUP.EXE", *extra_args)


def recorder_env(case_dir):
    return {"SFXREC_FILE": winpath(case_dir / "record.txt")}


def setup_ran(case_dir) -> bool:
    record = case_dir / "record.txt"
    return record.exists() and "end" in record.read_text(errors="replace").split()


def finish(stub, display, captions=(BOX_CAPTION, DIALOG_CAPTION), ignore=(), timeout=60):
    """Waits for the stub to end; returns its StubRun and the windows with
    these captions (other than ignore) that appeared meanwhile."""
    appeared = set()
    deadline = time.monotonic() + timeout
    while not stub.done() and time.monotonic() < deadline:
        appeared |= {w for caption in captions for w in display.windows(caption)} - set(ignore)
        time.sleep(0.1)
    return stub.result(timeout=5), appeared


def stub_icon() -> dict:
    """The opaque pixels of the stub's icon 103, {(x, y): (r, g, b)}, read
    from the stub's own resources: the group's one image, a 4-bit bitmap
    with its 16-colour palette and its transparency mask."""
    resources = rawpkg.resources(STUB.read_bytes())
    group = resources[(14, 103, 0x0409)][1]
    icon_id = struct.unpack_from("<H", group, 6 + 12)[0]
    data = resources[(3, icon_id, 0x0409)][1]
    header, width, height2, _, bits = struct.unpack_from("<IiiHH", data, 0)
    height = height2 // 2  # the colour bitmap and the mask
    assert bits == 4
    palette = []
    for i in range(16):
        blue, green, red = data[header + 4 * i:header + 4 * i + 3]
        palette.append((red, green, blue))
    colour_row, mask_row = (width * 4 + 31) // 32 * 4, (width + 31) // 32 * 4
    colours = header + 16 * 4
    mask = colours + colour_row * height
    pixels = {}
    for y in range(height):
        row = height - 1 - y  # bottom-up
        for x in range(width):
            if data[mask + row * mask_row + x // 8] & (0x80 >> (x % 8)):
                continue  # transparent
            byte = data[colours + row * colour_row + x // 2]
            pixels[(x, y)] = palette[byte >> 4 if x % 2 == 0 else byte & 0x0F]
    return pixels


def assert_shows_the_icon(image, info):
    """The window's icon control shows the stub's icon, pixel for pixel."""
    [control] = [c for c in info.controls if c.id == IDC_STATIC and c.class_name == "Static"]
    icon = stub_icon()
    left, top = control.geometry.x, control.geometry.y
    wrong = [(x, y) for (x, y), rgb in icon.items() if image.pixel(left + x, top + y) != rgb]
    assert len(icon) > 200 and wrong == [], f"{len(wrong)} of {len(icon)} pixels differ, first at {wrong[:3]}"


@pytest.mark.parametrize("answer", ["n", "Escape"], ids=["no", "escape"])
def test_confirmation_only_yes_goes_on(display, case_dir, answer):
    # Esc gives IDCANCEL under Wine: no more consent than No. A file that
    # was in TEMP before stays as it was.
    package = setup_package(case_dir, None, "--product", "Zolvane Demo 2.1")
    (case_dir / "temp").mkdir()
    (case_dir / "temp" / "SETUP.EXE").write_bytes(b"the user's own")
    stub = display.start_stub(package, env=recorder_env(case_dir), cwd=case_dir)
    box = display.wait_for_window(BOX_CAPTION, stub=stub)
    info = display.window_info(BOX_CAPTION)
    assert len(info) == 1
    assert "This will install Zolvane Demo 2.1. Do you wish to continue?" in info[0].texts()
    assert {"&Yes", "&No"} <= set(info[0].texts())
    assert info[0].geometry.width == display.geometry(box).width
    if answer == "n":
        display.screenshot("confirmation", window=box)

    display.key(answer, window=box)
    run, appeared = finish(stub, display, ignore=[box])
    assert run.exit_code == 1602  # cancelled by the user
    assert appeared == set(), "the answer shows no further window"
    assert files_below(run.temp) == {"SETUP.EXE"}
    assert (run.temp / "SETUP.EXE").read_bytes() == b"the user's own"
    assert not setup_ran(case_dir)
    assert {p.name for p in case_dir.iterdir()} == {"payload", "package.exe", "temp"}


def password_package(case_dir, password):
    password_file = case_dir / "password.txt"
    password_file.write_text(password + "\n")
    return setup_package(case_dir, None, "--password-file", str(password_file))


def wait_password_dialog(display, stub):
    # The progress dialog, of the same caption, exists hidden meanwhile.
    dialog = display.wait_for_window(DIALOG_CAPTION, stub=stub)
    [info] = [w for w in display.window_info(DIALOG_CAPTION) if w.visible]
    assert info.class_name == "#32770"
    return dialog, info


def test_password_dialog_right_password(display, case_dir):
    package = password_package(case_dir, PASSWORD)
    stub = display.start_stub(package, env=recorder_env(case_dir), cwd=case_dir)
    dialog, info = wait_password_dialog(display, stub)
    assert display.geometry(dialog).centred()
    assert info.control(IDC_MESSAGE_TEXT).text == \
        "Please enter the password required to extract the attached files."
    assert info.control(IDC_PASSWORD_EDIT).class_name == "Edit"
    assert info.control(1).text == "OK"
    assert info.control(2) is None, "no Cancel button"

    display.type(PASSWORD, window=dialog)
    display.screenshot("password", window=dialog)
    display.key("Return")
    run, boxes = finish(stub, display, captions=(BOX_CAPTION,))
    assert run.exit_code == 0
    assert boxes == set(), "no message"
    assert setup_ran(case_dir)


def test_password_dialog_wrong_password_gets_its_message(display, case_dir):
    package = password_package(case_dir, PASSWORD)
    stub = display.start_stub(package, env=recorder_env(case_dir), cwd=case_dir)
    dialog, _ = wait_password_dialog(display, stub)
    display.type(PASSWORD.lower(), window=dialog)  # letter case counts
    display.key("Return")

    box = display.wait_for_window(BOX_CAPTION, stub=stub)
    [info] = display.window_info(BOX_CAPTION)
    assert "You have entered an incorrect password." in info.texts()
    assert [t for t in info.texts() if t not in ("", "OK")] == ["You have entered an incorrect password."]
    display.screenshot("wrong-password", window=box)
    display.key("Return", window=box)
    run, _ = finish(stub, display, ignore=[box])
    assert run.exit_code == 1603
    assert not setup_ran(case_dir)
    assert files_below(run.temp) == set()


def settled(display, window, box, timeout=5):
    """The pixels of box in the window once two looks in a row agree."""
    deadline = time.monotonic() + timeout
    last = display.grab(window).region(box)
    while time.monotonic() < deadline:
        time.sleep(0.2)
        now = display.grab(window).region(box)
        if now == last:
            return now
        last = now
    raise AssertionError("the window kept changing")


def test_password_dialog_masks_what_is_typed_and_ok_answers_a_click(display, case_dir):
    # Eleven characters typed show alike, whatever they are, and not as an
    # empty field. For each look, Tab takes the focus and its caret to OK;
    # Shift+Tab brings it back to the field with the text selected, so that
    # what is typed next replaces it.
    package = password_package(case_dir, PASSWORD)
    stub = display.start_stub(package, env=recorder_env(case_dir), cwd=case_dir)
    dialog, info = wait_password_dialog(display, stub)
    assert_shows_the_icon(display.grab(dialog), info)
    field = info.control(IDC_PASSWORD_EDIT).geometry.box()
    display.focus(dialog)
    display.key("Tab")
    empty = settled(display, dialog, field)
    looks = []
    for text in ("iiiiiiiiiii", "MMMMMMMMMMM"):
        display.key("shift+Tab")
        display.type(text)
        display.key("Tab")
        looks.append(settled(display, dialog, field))
    assert looks[0] == looks[1] != empty
    display.key("shift+Tab")
    display.type(PASSWORD)
    ok = info.control(IDOK).geometry
    display.click(dialog, ok.x + ok.width // 2, ok.y + ok.height // 2)
    run, boxes = finish(stub, display, captions=(BOX_CAPTION,))
    assert run.exit_code == 0
    assert boxes == set(), "no message"
    assert setup_ran(case_dir)


@pytest.mark.parametrize("keys", [["Escape"], ["alt+F4"]], ids=["escape", "alt-f4"])
def test_password_dialog_ends_only_through_ok(display, case_dir, keys):
    # It has no Cancel button and no close box: only OK ends it.
    package = password_package(case_dir, PASSWORD)
    stub = display.start_stub(package, env=recorder_env(case_dir), cwd=case_dir)
    dialog, _ = wait_password_dialog(display, stub)
    display.key(*keys, window=dialog)
    # The dialog takes the keys in order: had the first ended it, the
    # password typed next would reach no field and the run would fail.
    display.type(PASSWORD, window=dialog)
    display.key("Return")
    run, _ = finish(stub, display, ignore=[dialog])
    assert run.exit_code == 0
    assert setup_ran(case_dir)


def test_password_dialog_takes_39_characters(display, case_dir):
    # A 40th character typed is dropped: with it the password would not match.
    package = password_package(case_dir, LONGEST)
    stub = display.start_stub(package, env=recorder_env(case_dir), cwd=case_dir)
    dialog, _ = wait_password_dialog(display, stub)
    display.type(LONGEST + "Z", window=dialog)
    display.screenshot("password-39", window=dialog)
    display.key("Return")
    run, _ = finish(stub, display, ignore=[dialog])
    assert run.exit_code == 0
    assert setup_ran(case_dir)


def test_progress_dialog_centred_and_growing(display, case_dir):
    # Many segments of incompressible data: each is copied, expanded and
    # stamped on its own, which keeps the dialog up long enough to watch.
    files = {f"DATA/F{i:03}.BIN": os.urandom(48 * 1024) for i in range(400)}
    package = setup_package(case_dir, files, "--level", "1", "--product", "Zolvane Demo")
    stub = display.start_stub(package, env=recorder_env(case_dir), cwd=case_dir, timeout=120)
    box = display.wait_for_window(BOX_CAPTION, stub=stub)
    [hidden] = display.window_info(DIALOG_CAPTION)
    assert (hidden.class_name, hidden.visible) == ("Progress", False), "shown only after the answer"
    display.key("y", window=box)  # Yes goes on
    dialog = display.wait_for_window(DIALOG_CAPTION, stub=stub)
    assert display.geometry(dialog).centred()

    # Two looks, the second once the bar has gone 5 % further; held still
    # while its picture is taken, the stub neither paints nor ends meanwhile.
    samples = []
    while len(samples) < 2:
        info = [w for w in display.window_info(DIALOG_CAPTION) if w.visible]
        assert info, "the dialog stayed up for two looks"
        assert info[0].class_name == "Progress"
        percent = int(info[0].control(IDC_PROGRESS_BAR).text)
        if samples and percent <= samples[0][0] + 5:
            continue
        with held_still(package):
            image = display.screenshot(f"progress-{len(samples)}", window=dialog)
        if not samples:
            assert_shows_the_icon(image, info[0])
        samples.append((percent, image.count(NAVY)))
    (first_percent, first_navy), (last_percent, last_navy) = samples[0], samples[-1]
    assert last_percent > first_percent
    assert last_navy > first_navy, "the bar grows"
    assert info[0].control(IDC_MESSAGE_TEXT).text == \
        "Please wait while Zolvane extracts the files which will install this application"

    run, _ = finish(stub, display, ignore=[dialog], timeout=120)
    assert run.exit_code == 0
    assert setup_ran(case_dir)
    assert files_below(run.temp) == set()


def test_failure_shows_its_box(display, case_dir):
    package = setup_package(case_dir)
    data = package.read_bytes()
    package.write_bytes(data[:-10])  # shorter than the package says
    stub = display.start_stub(package, cwd=case_dir)
    box = display.wait_for_window(BOX_CAPTION, stub=stub)
    [info] = display.window_info(BOX_CAPTION)
    assert "This file is not the correct size or is corrupt, and is unusable." in info.texts()
    assert display.geometry(box).width > 0
    display.screenshot("corrupt", window=box)
    display.key("Return", window=box)
    run, _ = finish(stub, display, ignore=[box])
    assert run.exit_code == 1603
    assert files_below(run.temp) == set()


def test_alt_f4_on_the_progress_window_ends_nothing(display, case_dir):
    # The progress window is no way out of a run: Alt+F4 on it leaves it up,
    # and a later failure's box still waits for its answer. Closed, it used
    # to post the end of the message loop, which then ended that box as
    # soon as it appeared.
    files = {f"DATA/F{i:03}.BIN": os.urandom(48 * 1024) for i in range(200)}
    tree = make_tree(case_dir / "payload", files)
    package = build_package(case_dir / "package.exe", [tree], "--level", "1",
                            "--setup", "NOSUCH.EXE", "--setup-outside")
    stub = display.start_stub(package, cwd=case_dir, timeout=120)
    dialog = display.wait_for_window(DIALOG_CAPTION, stub=stub)
    # Held still in the middle of the extraction, the stub finds the key
    # waiting there when it goes on; the box comes after it has taken it.
    with held_still(package):
        assert display.windows(BOX_CAPTION) == [], "the extraction ended before the key"
        display.key("alt+F4", window=dialog)
    box = display.wait_for_window(BOX_CAPTION, stub=stub, timeout=120)
    assert len(display.window_info(DIALOG_CAPTION)) == 1, "the progress window is still there"
    # A grace for the fault this guards against, a box ended as soon as it
    # appears; nothing here waits for it.
    time.sleep(1)
    [info] = display.window_info(BOX_CAPTION)
    assert "WinExec failed: return=2" in info.texts(), "the box waits for its answer"
    display.key("Return", window=box)
    run, _ = finish(stub, display, ignore=[box, dialog])
    assert run.exit_code == 1603
    assert files_below(run.temp) == set()


@pytest.mark.parametrize("product", [False, True], ids=["no-question", "question"])
def test_without_a_display(case_dir, product):
    # No DISPLAY: CreateDialogParamA fails, so there is no progress window,
    # and the package is extracted and handed over all the same. The
    # question's box cannot be shown either, and a question nobody could
    # answer Yes to cancels the run.
    package = setup_package(case_dir, {"DATA/A.TXT": "a" * 50000, "DATA/B.TXT": "b"},
                            *(["--product", "Zolvane Demo"] if product else []))
    run = run_stub(package, env=recorder_env(case_dir), cwd=case_dir, display=None)
    assert files_below(run.temp) == set()
    if product:
        assert run.exit_code == 1602
        assert not setup_ran(case_dir)
        return
    assert run.exit_code == 0
    assert setup_ran(case_dir)
    record = (case_dir / "record.txt").read_text(errors="replace").upper()
    assert "DATA\\A.TXT" in record and "DATA\\B.TXT" in record


def test_progress_steps_without_a_dialog_repaint_no_other_window(display):
    # The stub-side unit test with a witness window needs a display, which
    # ctest does not give it: run it here. Without the fix it saw 60 repaints
    # of the witness for 22 progress steps.
    test_exe = ARCH.tree / "stub" / "stub_startup_Progress_test.exe"
    result = display.run(test_exe, "--gtest_filter=UpdateProgressWithoutDialog.*", "--gtest_also_run_disabled_tests",
                         timeout=120)
    out = result.stdout.decode("latin-1")
    assert result.returncode == 0, out[-3000:]
    assert "[  PASSED  ] 1 test." in out, out[-3000:]
