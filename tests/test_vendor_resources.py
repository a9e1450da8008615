"""The package as the vendor's own: `sfxpack build --icon` makes the
vendor's icon the package's (the file's, as Explorer shows it, and the
progress window's) and --elevation sets its manifest's execution level
(the version numbers and texts: test_version_info.py). Read back as Windows
loads them under Wine (tests/programs/iconview.exe), in a screenshot of the
progress window on an Xvfb display, and by sfxpack list and test; the
icons and versions that build refuses; and that a package built without
these options carries exactly the stub's resources."""
import os
import shutil
import struct
import xml.etree.ElementTree as ElementTree

import pytest

from conftest import PROGRAMS, STUB, build_package, files_below, make_tree, sfxpack, wine_run, winpath
from kits import rawpkg
from kits.display import BOX_CAPTION, DIALOG_CAPTION, display  # noqa: F401
from kits.icons import SIZES, bitmap, picture, png, vendor_icon
from kits.sfxpackkit import listing
from kits.versioninfo import version_tables

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST, DESCRIPTOR = 3, 14, 16, 24, 1024
IDC_STATIC = 0xFFFF  # the dialogs' icon control, -1 in their templates


@pytest.fixture
def icon_file(case_dir):
    path = case_dir / "vendor.ico"
    path.write_bytes(vendor_icon())
    return path


def payload(case_dir, files=None):
    return make_tree(case_dir / "payload", files or {"A.TXT": "a", "DOC/B.TXT": "b"})


def bgra(rows) -> bytes:
    return bytes(c for row in rows for (r, g, b, a) in row for c in (b, g, r, a))


def loaded_icons(result) -> dict:
    """{size asked: (width, height, BGRA pixels)} from iconview.exe's lines."""
    assert result.returncode == 0, result
    icons = {}
    for line in result.stdout.decode().splitlines():
        _, size, width, height, pixels = line.split()
        icons[int(size)] = (int(width), int(height), bytes.fromhex(pixels))
    return icons


def test_the_icon_is_the_vendors_as_windows_loads_it(case_dir, icon_file):
    package = build_package(case_dir / "package.exe", [payload(case_dir)], "--icon", icon_file)
    expected = {size: (size, size, bgra(picture(size))) for size in (16, 32, 48, 256)}
    # As the shell extracts the file's icon.
    shown = loaded_icons(wine_run(PROGRAMS / "iconview.exe", winpath(package), "icon", *expected))
    for size in expected:
        assert shown[size] == expected[size], f"the {size}x{size} image differs"
    # As a program loads each icon group from its module: the file's and the
    # one of the progress window and the password dialog.
    groups = [name for (type_id, name, _) in rawpkg.resources(package.read_bytes()) if type_id == RT_GROUP_ICON]
    assert len(groups) == 2
    for group in groups:
        loaded = loaded_icons(wine_run(PROGRAMS / "iconview.exe", winpath(package), "group", group, 16, 32, 48))
        assert loaded == {size: expected[size] for size in (16, 32, 48)}, f"icon group {group}"
    # Every image of the file, in its order, under both groups; the stub's
    # own images are gone.
    resources = rawpkg.resources(package.read_bytes())
    icons = {name: data for (type_id, name, _), (_, data) in resources.items() if type_id == RT_ICON}
    file_images = [data for *_, data in parse_ico(icon_file.read_bytes())]
    for group in groups:
        entries = group_entries(resources[(RT_GROUP_ICON, group, 0x0409)][1])
        assert [icons[entry[-1]] for entry in entries] == file_images
        assert [(w or 256, bits) for (w, _, bits, _, _) in entries] == [(s, 32) for s in SIZES]
    assert len(icons) == len(SIZES)
    assert sfxpack("test", package).returncode == 0


def parse_ico(data: bytes) -> list:
    count = struct.unpack_from("<H", data, 4)[0]
    images = []
    for i in range(count):
        width, height, _, _, _, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        images.append((width, height, bits, data[offset:offset + size]))
    return images


def group_entries(data: bytes) -> list:
    """(width, height, bits, bytes, RT_ICON id) of each image of a group."""
    count = struct.unpack_from("<H", data, 4)[0]
    entries = []
    for i in range(count):
        width, height, _, _, _, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i)
        entries.append((width, height, bits, size, icon_id))
    return entries


def test_the_progress_window_shows_the_vendors_icon(display, case_dir, icon_file):
    # The question holds the run until it is answered; then the many
    # segments of incompressible data keep the progress window up long
    # enough to look at it.
    files = {f"DATA/F{i:03}.BIN": os.urandom(48 * 1024) for i in range(400)}
    package = build_package(case_dir / "package.exe", [payload(case_dir, files)], "--level", "1",
                            "--product", "Zolvane Demo", "--icon", icon_file)
    stub = display.start_stub(package, cwd=case_dir, timeout=120)
    box = display.wait_for_window(BOX_CAPTION, stub=stub)
    display.key("y", window=box)
    dialog = display.wait_for_window(DIALOG_CAPTION, stub=stub)
    [info] = [w for w in display.window_info(DIALOG_CAPTION) if w.visible]
    image = display.screenshot("progress-vendor-icon", window=dialog)
    [control] = [c for c in info.controls if c.id == IDC_STATIC and c.class_name == "Static"]
    left, top = control.geometry.x, control.geometry.y

    # Drawn over the dialog's face: opaque pixels as they are, transparent
    # ones the face itself, half-transparent ones blended with it.
    face = image.pixel(left - 2, top + 2)
    wrong = []
    for y, row in enumerate(picture(32)):
        for x, (r, g, b, a) in enumerate(row):
            shown = image.pixel(left + x, top + y)
            want = tuple((c * a + f * (255 - a) + 127) // 255 for c, f in zip((r, g, b), face))
            if any(abs(s - w) > (0 if a in (0, 255) else 2) for s, w in zip(shown, want)):
                wrong.append((x, y, shown, want))
    assert wrong == [], f"{len(wrong)} of 1024 pixels differ, first {wrong[:3]}"
    run = stub.result(timeout=150)
    assert run.exit_code == 0


def manifest_as_loaded(package) -> str:
    result = wine_run(PROGRAMS / "iconview.exe", winpath(package), "manifest")
    assert result.returncode == 0, result
    line = result.stdout.decode().strip()
    assert line.startswith("manifest ")
    return bytes.fromhex(line.split(" ", 1)[1]).decode("utf-8")


@pytest.mark.parametrize("args, level", [
    ([], "asInvoker"),
    (["--elevation", "highestAvailable"], "highestAvailable"),
    (["--elevation", "requireAdministrator"], "requireAdministrator"),
])
def test_the_manifest_reads_back_with_its_level_and_all_else_kept(case_dir, args, level):
    package = build_package(case_dir / "package.exe", [payload(case_dir)], *args)
    manifest = manifest_as_loaded(package)
    stub_manifest = rawpkg.resources(STUB.read_bytes())[(RT_MANIFEST, 1, 0x0409)][1].decode("utf-8")
    assert manifest == stub_manifest.replace('level="asInvoker"', f'level="{level}"')
    [element] = [e for e in ElementTree.fromstring(manifest).iter() if e.tag.endswith("}requestedExecutionLevel")]
    assert element.get("level") == level and element.get("uiAccess") == "false"
    assert listing(package)["resources"]["elevation"] == level


@pytest.mark.wine_free
def test_list_shows_the_version_icon_and_elevation(case_dir, icon_file):
    package = build_package(case_dir / "package.exe", [payload(case_dir)], "--icon", icon_file,
                            "--file-version", "2.0.1.7", "--version-text", "CompanyName=Zolvane Tools Ltd",
                            "--elevation", "requireAdministrator")
    resources = listing(package)["resources"]
    assert resources["icon"] == [{"width": w or 256, "height": h or 256, "bits": bits, "size": len(data),
                                  "format": "png" if data.startswith(b"\x89PNG") else "bmp"}
                                 for (w, h, bits, data) in parse_ico(icon_file.read_bytes())]
    assert resources["version"]["file_version"] == "2.0.1.7"
    assert resources["version"]["texts"]["CompanyName"] == "Zolvane Tools Ltd"
    assert resources["elevation"] == "requireAdministrator"
    text = sfxpack("list", package, check=True).stdout
    assert ("icon:          6 images: 16x16 32-bit, 24x24 32-bit, 32x32 32-bit, 48x48 32-bit, 64x64 32-bit, "
            "256x256 32-bit PNG\n") in text
    assert "version:       file 2.0.1.7, product 0.1.0.0\n" in text
    assert "  CompanyName:       Zolvane Tools Ltd\n" in text
    assert "elevation:     requireAdministrator\n" in text

    # The stub's own, for a package without the options.
    plain = build_package(case_dir / "plain.exe", [payload(case_dir)])
    resources = listing(plain)["resources"]
    assert [(i["width"], i["bits"], i["format"]) for i in resources["icon"]] == [(32, 4, "bmp"), (16, 4, "bmp")]
    assert resources["elevation"] == "asInvoker"
    assert resources["version"]["file_version"] == "0.1.0.0"


def small_bitmap(size=16):
    return bitmap(picture(size))


def icon_with_entries(entries, images) -> bytes:
    """An .ico whose directory says what entries say, (width, height, bytes,
    offset) each, over the images' bytes as they are."""
    out = struct.pack("<HHH", 0, 1, len(entries))
    for width, height, size, offset in entries:
        out += struct.pack("<BBBBHHII", width, height, 0, 0, 1, 32, size, offset)
    return out + b"".join(images)


BMP16 = small_bitmap()
AT = 6 + 16  # the first image's offset after a directory of one

BAD = [
    # (what, icon file bytes or None, more arguments, exit code, what the message says)
    ("a PNG is no .ico", png(picture(16)), [], 1, "is not an icon file (.ico)"),
    ("a cursor", struct.pack("<HHH", 0, 2, 1) + bytes(16), [], 1, "is a cursor (.cur), not an icon"),
    ("a directory cut short", struct.pack("<HHH", 0, 1, 4) + bytes(20), [], 1,
     "its directory of 4 images needs 70 bytes, the file has 26"),
    ("a lying directory", icon_with_entries([(32, 32, len(BMP16), AT)], [BMP16]), [], 1,
     "image 1 of 1: the directory says 32x32 pixels, the image is 16x16"),
    ("an image of no bytes", icon_with_entries([(16, 16, 0, AT)], [BMP16]), [], 1, "image 1 of 1 has no bytes"),
    ("an image of absurd size", icon_with_entries([(16, 16, 0x7FFFFFFF, AT)], [BMP16]), [], 1,
     "image 1 of 1 is 2147483647 bytes; no icon image needs more than 1048576"),
    ("an image past the end", icon_with_entries([(16, 16, len(BMP16) + 1, AT)], [BMP16]), [], 1,
     "runs past the end of the file"),
    ("more images than a group holds", struct.pack("<HHH", 0, 1, 256) + bytes(16 * 256), [], 1,
     "its directory lists 256 images; an icon holds at most 255"),
    ("a bitmap cut short", icon_with_entries([(16, 16, 100, AT)], [BMP16[:100]]), [], 1,
     "the bitmap is cut short"),
    ("three numbers", None, ["--file-version", "1.2.3"], 1,
     '--file-version: "1.2.3" is not four numbers of 0 to 65535 between dots (as 1.2.3.4)'),
    ("a number past 16 bits", None, ["--product-version", "1.2.3.65536"], 1,
     '--product-version: "1.2.3.65536" is not four numbers'),
    ("letters", None, ["--file-version", "1.2.3.beta"], 1, '"1.2.3.beta" is not four numbers'),
    ("no equals sign", None, ["--version-text", "CompanyName"], 1, '--version-text: "CompanyName" is not KEY=VALUE'),
    ("an empty key", None, ["--version-text", "=Zolvane"], 1, '--version-text: "=Zolvane" has an empty key'),
    ("a key twice", None, ["--version-text", "CompanyName=A", "--version-text", "companyname=B"], 1,
     "--version-text companyname: is given twice"),
    ("a text too long for a version block", None, ["--version-text", "Comments=" + "x" * 40000], 1,
     "--version-text Comments: its text of 40000 UTF-16 units is too long for a version block"),
    ("texts too long together", None, ["--version-text", "Comments=" + "x" * 30000,
                                       "--version-text", "LegalTrademarks=" + "y" * 30000], 1,
     "--version-text: the version information would pass the 65535 bytes that a version resource holds"),
    ("no such elevation", None, ["--elevation", "administrator"], 2, "--elevation"),
]


@pytest.mark.wine_free
@pytest.mark.parametrize("what, icon, args, code, says", BAD, ids=[case[0] for case in BAD])
def test_bad_icons_and_versions_are_named_errors(case_dir, what, icon, args, code, says):
    if icon is not None:
        (case_dir / "bad.ico").write_bytes(icon)
        args = ["--icon", case_dir / "bad.ico", *args]
    out = case_dir / "package.exe"
    result = sfxpack("build", "-o", out, "--stub", STUB, *args, payload(case_dir))
    assert result.returncode == code, result.stderr
    assert says in result.stderr, result.stderr
    assert not out.exists()
    assert [p.name for p in case_dir.iterdir() if p.name.startswith(".")] == [], "no temporary output either"


@pytest.mark.wine_free
def test_every_bad_resource_option_is_reported_at_once(case_dir):
    (case_dir / "bad.ico").write_bytes(b"not an icon")
    out = case_dir / "package.exe"
    result = sfxpack("build", "-o", out, "--stub", STUB, "--icon", case_dir / "bad.ico", "--file-version", "1",
                     "--version-text", "=x", payload(case_dir))
    assert result.returncode == 1
    assert "bad.ico: is not an icon file" in result.stderr
    assert '--file-version: "1" is not four numbers' in result.stderr
    assert "--version-text" in result.stderr and "3 problems, no package written" in result.stderr
    assert not out.exists()


def differing_ranges(a: bytes, b: bytes) -> list:
    """The (start, end) runs where two byte strings of one length differ."""
    assert len(a) == len(b)
    runs, start = [], None
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y and start is None:
            start = i
        elif x == y and start is not None:
            runs.append((start, i))
            start = None
    if start is not None:
        runs.append((start, len(a)))
    return runs


@pytest.mark.wine_free
@pytest.mark.parametrize("args", [[], ["--elevation", "asInvoker"], ["--product", "Zolvane Demo 2.1"]],
                         ids=["plain", "as-invoker", "product"])
def test_without_the_new_options_the_stub_keeps_its_resources(case_dir, args):
    # Byte for byte: the package's image is the stub's but for the
    # descriptor, the checksum and, with --product, the two padded texts it
    # writes in place.
    package = build_package(case_dir / "package.exe", [payload(case_dir)], *args)
    stub, data = STUB.read_bytes(), package.read_bytes()
    image = data[:len(stub)]
    allowed = [(rawpkg.find_descriptor(stub), rawpkg.find_descriptor(stub) + 404)]
    checksum = rawpkg.pe_header_offset(stub) + rawpkg.PE_CHECKSUM
    allowed.append((checksum, checksum + 4))
    if "--product" in args:
        at, version = rawpkg.resources(stub)[(RT_VERSION, 1, 0x0409)]
        allowed.append((at, at + len(version)))
    for start, end in differing_ranges(stub, image):
        assert any(lo <= start and end <= hi for lo, hi in allowed), f"bytes {start}-{end} changed"
    stub_resources = rawpkg.resources(stub)
    package_resources = rawpkg.resources(image)
    assert set(package_resources) == set(stub_resources)
    for key, (_, content) in stub_resources.items():
        if key[0] not in (DESCRIPTOR, RT_VERSION):
            assert package_resources[key][1] == content, key
    tables = version_tables(image)["040904B0"]
    for key, value in version_tables(stub)["040904B0"].items():
        if "--product" not in args or key not in ("ProductName", "FileDescription"):
            assert tables[key] == value


def resource_directory(image: bytes) -> dict:
    """Offsets in the file: the root table, the first type's table and its
    first entry's languages table, the first data entry, and the entries of
    the first icon group's data."""
    optional = rawpkg.pe_header_offset(image) + 24
    rva = struct.unpack_from("<I", image, rawpkg.data_directories(image, optional) + 16)[0]
    sections, optional_size = struct.unpack_from("<H12xH", image, optional - 18)
    table = optional + optional_size
    root, at_of = None, {}
    for i in range(sections):
        vsize, va, raw_size, raw = struct.unpack_from("<IIII", image, table + 40 * i + 8)
        if va <= rva < va + max(vsize, raw_size):
            root = raw + rva - va
    at_of["root"] = root
    first_type = root + (struct.unpack_from("<I", image, root + 16 + 4)[0] & 0x7FFFFFFF)
    at_of["type"] = first_type
    languages = root + (struct.unpack_from("<I", image, first_type + 16 + 4)[0] & 0x7FFFFFFF)
    at_of["data entry"] = root + struct.unpack_from("<I", image, languages + 16 + 4)[0]
    groups = [at for (type_id, _, _), (at, _) in rawpkg.resources(image).items() if type_id == RT_GROUP_ICON]
    at_of["group"] = groups[0]
    return at_of


def put32(data: bytearray, at: int, value: int):
    struct.pack_into("<I", data, at, value)


DAMAGE = [
    ("a table outside the directory", lambda d, at: put32(d, at["root"] + 16 + 4, 0x80000000 | 0x7FFF0000),
     "the resource directory points outside its bytes or its section"),
    ("a name table that is the root", lambda d, at: put32(d, at["type"] + 16 + 4, 0x80000000),
     "the resource directory leads back into itself"),
    ("data past the file", lambda d, at: put32(d, at["data entry"] + 4, 0x7FFFFF00),
     "a resource runs past the end of the file"),
    ("an icon group naming an image not there", lambda d, at: struct.pack_into("<H", d, at["group"] + 6 + 12, 999),
     "image 999: the package holds no such icon"),
]


@pytest.mark.wine_free
@pytest.mark.parametrize("what, damage, says", DAMAGE, ids=[case[0] for case in DAMAGE])
def test_test_refuses_a_damaged_resource_section(case_dir, icon_file, what, damage, says):
    # Damaged after the build, the checksum made anew as a careless tool
    # would: only the check of the resources can tell.
    package = build_package(case_dir / "package.exe", [payload(case_dir)], "--icon", icon_file,
                            "--file-version", "1.0.0.0")
    data = bytearray(package.read_bytes())
    damage(data, resource_directory(bytes(data)))
    package.write_bytes(rawpkg.with_checksum(bytes(data)))
    result = sfxpack("test", package)
    assert result.returncode == 1
    assert "the stub's resources: " in result.stderr and says in result.stderr, result.stderr
    assert sfxpack("extract", package, "-d", case_dir / "out").returncode == 1
    assert not (case_dir / "out").exists() or files_below(case_dir / "out") == set()


@pytest.mark.wine_free
def test_the_same_inputs_give_the_same_bytes(case_dir, icon_file):
    args = ["--mtime", "1700000000", "--icon", icon_file, "--file-version", "1.2.3.4", "--product", "P",
            "--version-text", "CompanyName=Z", "--elevation", "highestAvailable"]
    first = build_package(case_dir / "first.exe", [payload(case_dir)], *args)
    shutil.copy(icon_file, case_dir / "copy.ico")
    second = build_package(case_dir / "second.exe", [payload(case_dir)], *args[:2], "--icon", case_dir / "copy.ico",
                           *args[4:])
    assert first.read_bytes() == second.read_bytes()
