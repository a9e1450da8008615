"""The stubs' executable images: what they import, and their resources
exactly as the packages and the dialogs rely on them. Both stubs, whatever
the host runs: nothing here starts them."""
import re
import struct
import subprocess
import xml.etree.ElementTree as ElementTree

import pytest

from conftest import ARCHES, ROOT
from kits import rawpkg
from kits.versioninfo import version_tables

pytestmark = pytest.mark.wine_free

WS_CHILD, WS_VISIBLE, WS_POPUP, WS_CAPTION = 0x40000000, 0x10000000, 0x80000000, 0x00C00000
WS_BORDER, WS_TABSTOP, WS_GROUP = 0x00800000, 0x00010000, 0x00020000
DS_MODALFRAME, DS_3DLOOK, DS_SETFONT = 0x80, 0x04, 0x40
SS_LEFT, SS_ICON = 0x0, 0x3
BS_DEFPUSHBUTTON, BS_OWNERDRAW = 0x1, 0xB
ES_AUTOHSCROLL, ES_PASSWORD = 0x80, 0x20
BUTTON, EDIT, STATIC = 0x80, 0x81, 0x82
ENGLISH_US = 0x0409


# The stub's file, the objdump that reads it, the PE machine and the size
# it must fit in: 48 KB for the 32-bit stub, 50 KB for the 64-bit one,
# whose 8-byte import thunks and unwind tables take more room.
STUBS = {"x86": (ARCHES["x86"].stub, "i686-w64-mingw32-objdump", 0x14C, 48 * 1024),
         "x64": (ARCHES["x64"].stub, "x86_64-w64-mingw32-objdump", 0x8664, 50 * 1024)}


@pytest.fixture(scope="module", params=sorted(STUBS))
def stub(request):
    return STUBS[request.param]


@pytest.fixture(scope="module")
def image(stub):
    return stub[0].read_bytes()


@pytest.fixture(scope="module")
def resources(image):
    return rawpkg.resources(image)


def test_imports_only_system_dlls_and_is_a_gui_program(stub):
    path, objdump, machine, _ = stub
    dump = subprocess.run([objdump, "-p", str(path)], capture_output=True, text=True, check=True).stdout
    dlls = {line.split(":", 1)[1].strip().upper() for line in dump.splitlines() if "DLL Name:" in line}
    # SHELL32 for the elevation prompt (ShellExecuteExA) alone; ADVAPI32 for
    # the permissions of the run's own folder (the user's SID, its DACL).
    assert dlls <= {"KERNEL32.DLL", "USER32.DLL", "GDI32.DLL", "MSVCRT.DLL", "SHELL32.DLL", "ADVAPI32.DLL"}, dlls
    assert "KERNEL32.DLL" in dlls
    subsystem = next(line for line in dump.splitlines() if line.startswith("Subsystem"))
    assert "(Windows GUI)" in subsystem


def test_fits_its_size_without_giving_up_aslr_or_dep(stub, image):
    # The size is a promise to the people who ship the stub; it must not be
    # bought with the base relocations (ASLR), the NX flag or, on x64, the
    # high-entropy ASLR and the unwind tables.
    _, _, machine, size_limit = stub
    assert len(image) <= size_limit, len(image)
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    assert struct.unpack_from("<H", image, pe + 4)[0] == machine
    characteristics = struct.unpack_from("<H", image, pe + 24 + 70)[0]
    IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE, IMAGE_DLLCHARACTERISTICS_NX_COMPAT = 0x40, 0x100
    IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA = 0x20
    assert characteristics & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE
    assert characteristics & IMAGE_DLLCHARACTERISTICS_NX_COMPAT
    if machine == 0x8664:
        assert characteristics & IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA
    file_characteristics = struct.unpack_from("<H", image, pe + 22)[0]
    IMAGE_FILE_RELOCS_STRIPPED = 0x1
    assert not file_characteristics & IMAGE_FILE_RELOCS_STRIPPED
    directories = rawpkg.data_directories(image, pe + 24)
    EXCEPTION, RELOCATION = 3, 5
    assert struct.unpack_from("<I", image, directories + RELOCATION * 8 + 4)[0] > 0
    if machine == 0x8664:
        check_unwind_table(image, pe, directories + EXCEPTION * 8)


def check_unwind_table(image: bytes, pe: int, directory: int):
    """The x64 function table: an entry for the stub's own functions, each
    inside the code, in order, none overlapping, none left over from code
    that the linker dropped (a zero entry), each with its unwind codes in
    the read-only data, where the stub's link puts them."""
    rva, size = struct.unpack_from("<II", image, directory)
    assert size >= 12 * 100, f"a function table of {size // 12} entries"
    sections = struct.unpack_from("<H", image, pe + 6)[0]
    table = pe + 24 + struct.unpack_from("<H", image, pe + 20)[0]
    spans = {}
    for i in range(sections):
        name = image[table + 40 * i:table + 40 * i + 8].rstrip(b"\0")
        vsize, va, _, raw = struct.unpack_from("<IIII", image, table + 40 * i + 8)
        spans[name] = (va, vsize, raw)
    text_start, text_size, _ = spans[b".text"]
    assert b".xdata" not in spans
    xdata_start, xdata_size, _ = spans[b".rdata"]
    pdata_start, _, pdata_raw = spans[b".pdata"]
    assert pdata_start <= rva
    entries = [struct.unpack_from("<III", image, pdata_raw + rva - pdata_start + 12 * i) for i in range(size // 12)]
    previous_end = 0
    for begin, end, unwind in entries:
        assert text_start <= begin < end <= text_start + text_size, (hex(begin), hex(end))
        assert begin >= previous_end
        assert xdata_start <= unwind < xdata_start + xdata_size, hex(unwind)
        previous_end = end


def test_every_resource_is_english_us(resources):
    assert {language for (_, _, language) in resources} == {ENGLISH_US}


def test_descriptor_placeholder_is_404_zero_bytes(resources):
    _, data = resources[(1024, "MYRESOURCE", ENGLISH_US)]
    assert data == bytes(404)


STRINGS = {
    1: "Zolvane Self-extracting EXE",
    2: "Could not find enough disk space for extracting files.",
    3: "Extract failed: return from extract=%d",
    4: "WinExec failed: return=%d",
    5: "Could not create destination file %s.  Error number: %d",
    6: "Could not open destination file %s",
    7: "You have entered an incorrect password.",
    8: "This will install %s. Do you wish to continue?",
    9: "Could not create the directory %s.",
    10: "This file is not the correct size or is corrupt, and is unusable.",
    11: "The decompression of %s failed. There may not be enough free disk space available in the TEMP directory.",
}


def test_string_table_holds_exactly_the_eleven_texts(resources):
    # Strings 0 to 15 are one block, resource name 1 of type RT_STRING (6).
    blocks = [key for key in resources if key[0] == 6]
    assert blocks == [(6, 1, ENGLISH_US)]
    data = resources[(6, 1, ENGLISH_US)][1]
    strings, at = {}, 0
    for string_id in range(16):
        length = struct.unpack_from("<H", data, at)[0]
        text = data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
        at += 2 + 2 * length
        if text:
            strings[string_id] = text
    assert strings == STRINGS
    assert max(len(text) for text in STRINGS.values()) == 104  # fits the 128-byte buffers


def _sz_or_ord(data, at):
    first = struct.unpack_from("<H", data, at)[0]
    if first == 0:
        return None, at + 2
    if first == 0xFFFF:
        return struct.unpack_from("<H", data, at + 2)[0], at + 4
    end = at
    while struct.unpack_from("<H", data, end)[0]:
        end += 2
    return data[at:end].decode("utf-16-le"), end + 2


def parse_dialog(data):
    style, exstyle, count, x, y, cx, cy = struct.unpack_from("<IIHhhhh", data, 0)
    menu, at = _sz_or_ord(data, 18)
    window_class, at = _sz_or_ord(data, at)
    caption, at = _sz_or_ord(data, at)
    font = None
    if style & DS_SETFONT:
        points = struct.unpack_from("<H", data, at)[0]
        face, at = _sz_or_ord(data, at + 2)
        font = (points, face)
    items = []
    for _ in range(count):
        at = (at + 3) & ~3
        istyle, iexstyle, ix, iy, icx, icy, control_id = struct.unpack_from("<IIhhhhH", data, at)
        item_class, at = _sz_or_ord(data, at + 18)
        # A predefined class may be named or given by its atom; both are the same class.
        item_class = {"BUTTON": BUTTON, "EDIT": EDIT, "STATIC": STATIC}.get(str(item_class).upper(), item_class)
        text, at = _sz_or_ord(data, at)
        extra = struct.unpack_from("<H", data, at)[0]
        at += 2 + extra
        items.append((item_class, control_id if control_id != 0xFFFF else -1, istyle, (ix, iy, icx, icy), text))
    return dict(style=style, exstyle=exstyle, rect=(x, y, cx, cy), menu=menu, window_class=window_class,
                caption=caption, font=font, items=items)


def test_progress_dialog_template(resources):
    dialog = parse_dialog(resources[(5, 101, ENGLISH_US)][1])
    assert dialog["style"] == WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT  # hidden, no system menu
    # Window class names are case-insensitive; windres stores the template's upper-cased.
    assert dialog["window_class"].upper() == "PROGRESS"
    assert dialog["caption"] == "Zolvane Self-extracting Exe"
    assert dialog["font"] == (8, "MS Sans Serif")
    x, y, width, height = dialog["rect"]
    assert (x, y, height) == (0, 0, 65) and width >= 196
    child = WS_CHILD | WS_VISIBLE
    assert dialog["items"] == [
        (STATIC, 200, child | SS_LEFT | WS_GROUP, (39, 12, 157, 25),
         "Please wait while Zolvane extracts the files which will install this application"),
        (STATIC, -1, child | SS_ICON, (9, 13, 18, 20), 103),
        (BUTTON, 1000, child | BS_OWNERDRAW, (39, 43, 146, 14), "0"),
    ]


def test_password_dialog_template(resources):
    dialog = parse_dialog(resources[(5, 102, ENGLISH_US)][1])
    assert dialog["style"] == WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME | DS_3DLOOK | DS_SETFONT
    assert dialog["window_class"] is None
    assert dialog["caption"] == "Zolvane Self-extracting Exe"
    assert dialog["font"] == (8, "MS Sans Serif")
    assert dialog["rect"] == (0, 0, 225, 72)
    child = WS_CHILD | WS_VISIBLE
    assert dialog["items"] == [
        (STATIC, 200, child | SS_LEFT | WS_GROUP, (39, 12, 169, 19),
         "Please enter the password required to extract the attached files."),
        (STATIC, -1, child | SS_ICON, (9, 13, 21, 20), 103),
        (EDIT, 104, child | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_PASSWORD, (39, 33, 169, 13), None),
        (BUTTON, 1, child | BS_DEFPUSHBUTTON | WS_TABSTOP, (87, 53, 50, 14), "OK"),
    ]


@pytest.mark.parametrize("group, sizes", [(99, [32, 16]), (103, [32])])
def test_icon_groups_hold_16_colour_images(resources, group, sizes):
    data = resources[(14, group, ENGLISH_US)][1]
    count = struct.unpack_from("<H", data, 4)[0]
    found = []
    for i in range(count):
        width, height, colours, _, planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i)
        image = resources[(3, icon_id, ENGLISH_US)][1]
        header_bits = struct.unpack_from("<H", image, 14)[0]  # BITMAPINFOHEADER.biBitCount
        assert (colours, header_bits) == (16, 4)
        found.append(width)
        assert width == height
    assert found == sizes


def test_first_icon_group_is_the_file_icon(resources):
    groups = sorted(name for (type_id, name, _) in resources if type_id == 14)
    assert groups[0] == 99


SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  # Vista
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10 and 11
}


def test_manifest_runs_as_invoker_on_every_windows_from_vista(stub, resources):
    # Resource 1 of RT_MANIFEST (24) is the one Windows reads at the start.
    manifests = [key for key in resources if key[0] == 24]
    assert manifests == [(24, 1, ENGLISH_US)]
    root = ElementTree.fromstring(resources[(24, 1, ENGLISH_US)][1])
    by_name = {}
    for element in root.iter():
        by_name.setdefault(element.tag.rsplit("}", 1)[-1], []).append(element)
    [level] = by_name["requestedExecutionLevel"]
    assert level.get("level") == "asInvoker" and level.get("uiAccess") == "false"
    assert {os.get("Id") for os in by_name["supportedOS"]} == SUPPORTED_OS
    assert [e.text for e in by_name["dpiAware"]] == ["true"]
    assert [e.text for e in by_name["dpiAwareness"]] == ["system"]
    [identity] = by_name["assemblyIdentity"]
    assert identity.get("processorArchitecture") == {0x14C: "x86", 0x8664: "amd64"}[stub[2]]


def test_version_information_has_padded_product_fields(stub, image):
    # sfxpack writes a package's product name over these two in place.
    tables = version_tables(image)
    assert list(tables) == ["040904B0"]  # English (United States), Unicode
    strings = tables["040904B0"]
    for key in ("ProductName", "FileDescription"):
        text, capacity = strings[key]
        assert text == "Zolvane Self-extracting EXE" + " " * (79 - 27)
        assert capacity == 80  # the descriptor's product name, 79 bytes, and a terminator
    assert strings["OriginalFilename"][0] == stub[0].name


def test_version_numbers_follow_the_project(image, resources):
    # The resource script spells the version out; it must not drift from
    # the project's.
    version = re.search(r"project\(sfx VERSION (\d+)\.(\d+)\.(\d+)", (ROOT / "CMakeLists.txt").read_text()).groups()
    dotted = ".".join(version)
    data = resources[(16, 1, ENGLISH_US)][1]
    signature = data.index(struct.pack("<I", 0xFEEF04BD))
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIII", data, signature + 8)
    expected = (int(version[0]) << 16 | int(version[1]), int(version[2]) << 16)
    assert (file_ms, file_ls) == expected and (product_ms, product_ls) == expected
    strings = version_tables(image)["040904B0"]
    assert strings["FileVersion"][0] == strings["ProductVersion"][0] == dotted
    manifest = ElementTree.fromstring(resources[(24, 1, ENGLISH_US)][1])
    identity = manifest.find("{urn:schemas-microsoft-com:asm.v1}assemblyIdentity")
    assert identity.get("version") == dotted + ".0"
