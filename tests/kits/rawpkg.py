"""An independent writer of the package format, for hand-made and hostile
packages that sfxpack would refuse to build.

It shares no code with the C++ side on purpose: a test that builds a package
here and reads it with the stub checks both against the format, not against
each other.
"""
import io
import shutil
import struct
import zipfile
from pathlib import Path

TABLE = bytes([0x3B, 0xA1, 0x5E, 0xC7, 0x92, 0x0D, 0x6F, 0xE4])
RECORD_SIZE = 404
BLOCK = 8192


def _rotl(x, r):
    return ((x << r) | (x >> (8 - r))) & 0xFF if r else x


def _rotr(x, r):
    return ((x >> r) | (x << (8 - r))) & 0xFF if r else x


def scramble(data: bytes) -> bytes:
    out = bytearray()
    for i, p in enumerate(data):
        k = i & 7
        r = 7 - k
        out.append(_rotl(p ^ TABLE[k], r) ^ TABLE[r])
    return bytes(out)


def descramble(data: bytes) -> bytes:
    out = bytearray()
    for i, s in enumerate(data):
        k = i & 7
        r = 7 - k
        out.append(_rotr(s ^ TABLE[r], r) ^ TABLE[k])
    return bytes(out)


def _field(text: bytes, width: int) -> bytes:
    assert len(text) < width or width == len(text), "text longer than its field"
    return scramble(text.ljust(width, b"\0")[:width])


def encode_descriptor(data_offset, segment_count, package_size, total_blocks, password=b"", setup=b"",
                      product=b"", source_root=b"", record_size=RECORD_SIZE, version=6, reserved=0) -> bytes:
    head = struct.pack("<IIiiiiI", record_size, version, data_offset, segment_count, package_size,
                       total_blocks, reserved)
    record = head + _field(password, 40) + _field(setup, 128) + _field(product, 80) + _field(source_root, 128)
    assert len(record) == RECORD_SIZE
    return record


def segment(name: bytes, archive: bytes, dos_date_time=0x5A6B2821, name_length=None, archive_size=None) -> bytes:
    """One SegmentHeader and its archive. name_length / archive_size override
    the stored fields (the bytes written stay the given ones)."""
    if isinstance(name, str):
        name = name.encode("cp1252")
    n = len(name) if name_length is None else name_length
    size = len(archive) if archive_size is None else archive_size
    return struct.pack("<i", n) + scramble(name) + struct.pack("<Ii", dos_date_time, size) + archive


def read_segments(package: bytes, data_offset: int, count: int):
    """The segments of a package by the walk the stub makes: a list of
    (plain name, DosDateTime, archive bytes)."""
    found = []
    at = data_offset
    for _ in range(count):
        n = struct.unpack_from("<i", package, at)[0]
        name = descramble(package[at + 4:at + 4 + n])
        dos_date_time, size = struct.unpack_from("<Ii", package, at + 4 + n)
        found.append((name, dos_date_time, package[at + 12 + n:at + 12 + n + size]))
        at += 12 + n + size
    return found


def zip_one(name, data: bytes, method=zipfile.ZIP_DEFLATED, date_time=(2020, 1, 2, 3, 4, 6), attrs=0x20) -> bytes:
    """A one-entry ZIP archive written by Python's zipfile."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        info = zipfile.ZipInfo(name if isinstance(name, str) else name.decode("cp1252"), date_time=date_time)
        info.compress_type = method
        info.external_attr = attrs
        info.create_system = 0
        archive.writestr(info, data)
    return buffer.getvalue()


def blocks(archive_size: int) -> int:
    return archive_size // BLOCK + (1 if archive_size % BLOCK else 0)


def _sections(image: bytes):
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    assert image[pe:pe + 4] == b"PE\0\0"
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    table = optional + optional_size
    spans = []
    for i in range(sections):
        vsize, va, raw_size, raw_ptr = struct.unpack_from("<IIII", image, table + i * 40 + 8)
        spans.append((va, max(vsize, raw_size), raw_ptr))
    return optional, spans


PE32_MAGIC, PE32_PLUS_MAGIC = 0x10B, 0x20B


def data_directories(image: bytes, optional: int) -> int:
    """Where the data directories begin: after the 96 bytes of a PE32
    optional header, after 112 in a PE32+ (64-bit) one."""
    magic = struct.unpack_from("<H", image, optional)[0]
    assert magic in (PE32_MAGIC, PE32_PLUS_MAGIC), hex(magic)
    return optional + (96 if magic == PE32_MAGIC else 112)


def resources(image: bytes) -> dict:
    """Every resource of a PE image: {(type, name, language): (file offset, bytes)}.
    Integer ids stay ints; string names are upper-case str."""
    optional, spans = _sections(image)
    resource_rva = struct.unpack_from("<I", image, data_directories(image, optional) + 2 * 8)[0]

    def offset(rva):
        for va, span, raw in spans:
            if va <= rva < va + span:
                return rva - va + raw
        raise ValueError("rva outside every section")

    root = offset(resource_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", image, directory + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", image, directory + 16 + 8 * i)
            if name & 0x80000000:
                at = root + (name & 0x7FFFFFFF)
                length = struct.unpack_from("<H", image, at)[0]
                name = image[at + 2:at + 2 + 2 * length].decode("utf-16-le").upper()
            yield name, target & 0x7FFFFFFF

    found = {}
    for type_id, names in entries(root):
        for name, languages in entries(root + names):
            for language, data_entry in entries(root + languages):
                data_rva, size = struct.unpack_from("<II", image, root + data_entry)
                at = offset(data_rva)
                found[(type_id, name, language)] = (at, image[at:at + size])
    return found


PE_CHECKSUM = 24 + 64  # offset of the CheckSum field from the PE signature


def pe_header_offset(image: bytes) -> int:
    return struct.unpack_from("<I", image, 0x3C)[0]


def pe_checksum(image: bytes) -> int:
    """The PE checksum of an image: its 16-bit words, the checksum field taken
    as zero, summed with the carries folded back in, plus the file's length."""
    field = pe_header_offset(image) + PE_CHECKSUM
    data = image[:field] + bytes(4) + image[field + 4:]
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"<{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(image)


def with_checksum(image: bytes) -> bytes:
    """The image with its PE checksum field set to what its bytes make."""
    field = pe_header_offset(image) + PE_CHECKSUM
    return image[:field] + struct.pack("<I", pe_checksum(image)) + image[field + 4:]


def find_descriptor(image: bytes) -> int:
    """File offset of resource type 1024 / "MYRESOURCE" in a PE image."""
    for (type_id, name, _), (at, _) in resources(image).items():
        if type_id == 1024 and name == "MYRESOURCE":
            return at
    raise ValueError("no package descriptor resource")


def make_package(stub: Path, out: Path, segments, data_offset=None, segment_count=None, package_size=None,
                 total_blocks=None, tail: bytes = b"", checksum=True, **descriptor) -> Path:
    """Copies the stub, patches its descriptor and appends the segments.
    Unless overridden, the counts are the right ones for the segments given
    (total_blocks from each segment's stored ArchiveSize). The PE checksum
    is the finished file's, as a builder writes it (tail included), unless
    checksum is false."""
    image = bytearray(Path(stub).read_bytes())
    body = b"".join(segments)
    if data_offset is None:
        data_offset = len(image)
    if segment_count is None:
        segment_count = len(segments)
    if package_size is None:
        package_size = len(image) + len(body)
    if total_blocks is None:
        total_blocks = 0
        for seg in segments:
            n = struct.unpack_from("<i", seg, 0)[0]
            if 0 < n <= 260 and len(seg) >= 12 + n:
                total_blocks += blocks(struct.unpack_from("<i", seg, 8 + n)[0])
    record = encode_descriptor(data_offset, segment_count, package_size, total_blocks, **descriptor)
    at = find_descriptor(bytes(image))
    image[at:at + RECORD_SIZE] = record
    out = Path(out)
    data = bytes(image) + body + tail
    out.write_bytes(with_checksum(data) if checksum else data)
    return out
