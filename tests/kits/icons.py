"""Icon files (.ico) made here for the tests, and their pixels.

Each image is 32 bits a pixel with alpha (BGRA, bottom-up, as Windows keeps
icon bitmaps) or a PNG file; every size has a picture of its own, so that a
test sees which image Windows picked, not just that it drew one. The
pixels mix opaque, fully transparent and half-transparent ones.
"""
import struct
import zlib


def picture(size: int) -> list:
    """Rows, top first, of (red, green, blue, alpha): a frame, a diagonal
    band, a transparent corner and a half-transparent stripe, coloured by
    the size."""
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            if x + y < size // 4:
                row.append((0, 0, 0, 0))  # transparent corner
            elif x in (0, size - 1) or y in (0, size - 1):
                row.append((20, 20, 160, 255))  # frame
            elif abs(x - y) <= size // 8:
                row.append(((size * 7) % 256, 200, (size * 3) % 256, 255))  # band, by the size
            elif y == size // 2:
                row.append((240, 40, 40, 128))  # half-transparent stripe
            else:
                row.append(((x * 255) // size, (y * 255) // size, 90, 255))
        rows.append(row)
    return rows


def bitmap(rows: list) -> bytes:
    """A 32-bit icon image: BITMAPINFOHEADER, BGRA rows bottom-up, and the
    AND mask (1 where the pixel is transparent)."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colours = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_row = (size + 31) // 32 * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_row)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + colours + bytes(mask)


def png(rows: list) -> bytes:
    """The picture as a PNG file, RGBA with 8 bits a channel."""
    size = len(rows)

    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + bytes(c for pixel in row for c in pixel) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images: list) -> bytes:
    """An .ico file of images, each (width, height, bits, data) in this order."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for width, height, bits, data in images:
        out += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, bits, len(data), offset)
        offset += len(data)
    return out + b"".join(image[3] for image in images)


# The sizes of the icon the tests give a package: five bitmaps and a PNG.
SIZES = (16, 24, 32, 48, 64, 256)


def vendor_icon(sizes=SIZES) -> bytes:
    """The six-image icon: a 32-bit bitmap for each size, a PNG for 256."""
    images = []
    for size in sizes:
        rows = picture(size)
        images.append((size, size, 32, png(rows) if size == 256 else bitmap(rows)))
    return ico(images)
