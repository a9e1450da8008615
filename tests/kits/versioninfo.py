"""An independent reader of a PE file's version information (resource type
16), as Explorer's properties read it: the texts of each string table."""
import struct

from kits import rawpkg

RT_VERSION = 16


def _node(data: bytes, at: int):
    """(wLength, wValueLength, wType, key, value offset, end) of the node at."""
    length, value_length, node_type = struct.unpack_from("<HHH", data, at)
    end = data.index(b"\0\0", at + 6)
    while (end - at - 6) % 2:  # the terminator must fall on a unit boundary
        end = data.index(b"\0\0", end + 1)
    key = data[at + 6:end].decode("utf-16-le")
    value = (end + 2 + 3) & ~3
    return length, value_length, node_type, key, value, at + length


def _children(data: bytes, start: int, end: int):
    at = start
    while at + 6 < end:
        node = _node(data, at)
        if node[0] == 0:
            break
        yield node
        at = (node[5] + 3) & ~3


def version_tables(image: bytes) -> dict:
    """{(table key, e.g. "040904B0"): {key: (text, capacity)}} from the first
    version resource. text is the value up to its first zero unit, as
    wValueLength gives it; capacity is the units the field holds (wLength's
    room for the value)."""
    resources = rawpkg.resources(image)
    [key] = [k for k in resources if k[0] == RT_VERSION]
    data = resources[key][1]
    length, value_length, _, root_key, value, end = _node(data, 0)
    assert root_key == "VS_VERSION_INFO" and value_length == 52
    assert struct.unpack_from("<I", data, value)[0] == 0xFEEF04BD
    tables = {}
    for child in _children(data, (value + value_length + 3) & ~3, end):
        if child[3] != "StringFileInfo":
            continue
        for table in _children(data, child[4], child[5]):
            strings = {}
            for string in _children(data, table[4], table[5]):
                _, units, node_type, name, start, stop = string
                assert node_type == 1
                raw = data[start:start + 2 * units].decode("utf-16-le")
                strings[name] = (raw.split("\0", 1)[0], (stop - start) // 2)
            tables[table[3]] = strings
    return tables
