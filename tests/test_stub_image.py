"""The stubs' executable images: what they import, their size and the
protections it keeps, and the resources that sfxpack and Windows read from
the file (descriptor placeholder, strings, icons, manifest, version
information). Both stubs, whatever the host runs: nothing here starts them.
What the dialogs show and do is tested on a display (test_windows.py)."""
import re
import struct
import subprocess
import xml.etree.ElementTree as ElementTree

import pytest

from conftest import ARCHES, ROOT
from kits import rawpkg
from kits.versioninfo import version_tables

pytestmark = pytest.mark.wine_free

ENGLISH_US = 0x0409


# The stub's file, the objdump that reads it, the PE machine and the size
# it must fit in: 52 KB for the 32-bit stub, 54 KB for the 64-bit one,
# whose 8-byte import thunks and unwind tables take more room.
STUBS = {"x86": (ARCHES["x86"].stub, "i686-w64-mingw32-objdump", 0x14C, 52 * 1024),
         "x64": (ARCHES["x64"].stub, "x86_64-w64-mingw32-objdump", 0x8664, 54 * 1024)}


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
