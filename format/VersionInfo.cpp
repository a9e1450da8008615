#include "format/VersionInfo.h"

#include "format/ByteOrder.h"
#include "format/PeResource.h"

namespace {

enum {
    RESOURCE_TYPE_VERSION = 16,
    NODE_HEADER_SIZE = 6,
    NODE_TYPE_TEXT = 1,
    // Keys of the tree are short ("VS_VERSION_INFO", "OriginalFilename").
    KEY_LIMIT = 64
};

// Compares by subtraction, since offset + length could wrap around in 32 bits.
bool Has(uint32_t size, uint32_t offset, uint32_t length)
{
    return offset <= size && length <= size - offset;
}

// Finds the version resource's bytes: *start and *end as file offsets.
int LocateVersionResource(const unsigned char* data, uint32_t size, uint32_t* start, uint32_t* end)
{
    uint32_t offset, length;
    switch (LocatePeResource(data, size, RESOURCE_TYPE_VERSION, nullptr, &offset, &length)) {
    case PE_OK:
        *start = offset;
        *end = offset + length;
        return VERSION_OK;
    case PE_NOT_PE:
        return VERSION_NOT_PE;
    case PE_TRUNCATED:
        return VERSION_TRUNCATED;
    case PE_NO_RESOURCES:
    case PE_NO_DESCRIPTOR:
        return VERSION_NO_RESOURCE;
    default:
        return VERSION_BAD_RESOURCE;
    }
}

// One node of the tree, its offsets relative to the file. Padding aligns to
// 4 bytes from the resource's start, which the linker places 4-aligned.
struct Node {
    uint32_t Start, End; // End: Start + wLength
    uint32_t ValueLength, Type;
    uint32_t Key, KeyUnits; // the key's units, without the terminator
    uint32_t Value, ValueEnd, Children;
};

uint32_t Align4(uint32_t base, uint32_t offset)
{
    // With base 0x258 and offset 0x25E the distance 6 rounds up to 8, giving 0x260.
    return base + ((offset - base + 3) & ~3u);
}

// Reads the node at start, which must lie within [start, limit).
bool ReadNode(const unsigned char* data, uint32_t base, uint32_t start, uint32_t limit, Node* node)
{
    // The smallest node is 8 bytes: the header and the terminator of an empty key. Testing start
    // against limit first keeps the subtraction from wrapping.
    if (start >= limit || limit - start < NODE_HEADER_SIZE + 2)
        return false;
    uint32_t length = ReadLE16(data + start);
    if (length < NODE_HEADER_SIZE + 2 || length > limit - start)
        return false;
    node->Start = start;
    node->End = start + length;
    node->ValueLength = ReadLE16(data + start + 2);
    node->Type = ReadLE16(data + start + 4);
    node->Key = start + NODE_HEADER_SIZE;
    uint32_t at = node->Key;
    for (;;) {
        // The key must end inside its own node. at moves by 2 only after 2 bytes were found to
        // remain, so it cannot pass End.
        if (node->End - at < 2)
            return false;
        if (ReadLE16(data + at) == 0)
            break;
        at += 2;
    }
    node->KeyUnits = (at - node->Key) / 2;
    node->Value = Align4(base, at + 2);
    // A node without a value may end before the padding does; without the clamp, End - Value below
    // would wrap to a huge number.
    if (node->Value > node->End)
        node->Value = node->End;
    // Text lengths count UTF-16 units, binary ones bytes.
    uint32_t valueBytes = node->Type == NODE_TYPE_TEXT ? node->ValueLength * 2 : node->ValueLength;
    if (valueBytes > node->End - node->Value)
        return false;
    node->ValueEnd = node->Value + valueBytes;
    node->Children = Align4(base, node->ValueEnd);
    if (node->Children > node->End)
        node->Children = node->End;
    return true;
}

bool KeyIs(const unsigned char* data, const Node& node, const char* key)
{
    return Utf16EqualsAsciiIgnoringCase(data + node.Key, node.KeyUnits, key);
}

// Finds among the children of parent the first whose key is key (or, with
// key NULL, the first child at all).
bool FindChild(const unsigned char* data, uint32_t base, const Node& parent, const char* key, Node* child,
               bool* damaged)
{
    uint32_t at = parent.Children;
    // Padding after the last child can carry at past the parent's end, so that is tested before
    // subtracting. Each child is at least 8 bytes long, so the loop moves on and ends.
    while (at < parent.End && parent.End - at >= NODE_HEADER_SIZE + 2) {
        // The flag lets the caller tell a broken tree from a missing key. Damage behind a matching
        // child goes unnoticed, as the search stops there.
        if (!ReadNode(data, base, at, parent.End, child)) {
            *damaged = true;
            return false;
        }
        if (key == 0 || KeyIs(data, *child, key))
            return true;
        at = Align4(base, child->End);
    }
    return false;
}

} // namespace

int LocateVersionString(const unsigned char* data, uint32_t size, const char* key, VersionString* found)
{
    uint32_t start = 0, end = 0;
    int result = LocateVersionResource(data, size, &start, &end);
    if (result != VERSION_OK)
        return result;
    Node root, fileInfo, table, value;
    bool damaged = false;
    if (!ReadNode(data, start, start, end, &root) || !KeyIs(data, root, "VS_VERSION_INFO"))
        return VERSION_BAD_RESOURCE;
    if (!FindChild(data, start, root, "StringFileInfo", &fileInfo, &damaged) ||
        !FindChild(data, start, fileInfo, 0, &table, &damaged))
        return damaged ? VERSION_BAD_RESOURCE : VERSION_NO_KEY;
    if (!FindChild(data, start, table, key, &value, &damaged))
        return damaged ? VERSION_BAD_RESOURCE : VERSION_NO_KEY;
    if (value.Type != NODE_TYPE_TEXT || value.End - value.Value < 2)
        return VERSION_NO_KEY;
    found->NodeOffset = value.Start;
    found->ValueOffset = value.Value;
    // Capacity comes from the node's end, not from wValueLength, so a field of 80 units still
    // offers 80 after a shorter text was written into it.
    found->Capacity = (value.End - value.Value) / 2;
    return VERSION_OK;
}

int WriteVersionString(unsigned char* data, uint32_t size, const VersionString* field, const uint16_t* text,
                       uint32_t length)
{
    // Zero is tested first because Capacity - 1 would wrap. A capacity of 6 takes at most 5 units,
    // leaving one for the terminator.
    if (field->Capacity == 0 || length > field->Capacity - 1)
        return VERSION_TOO_LONG;
    if (!Has(size, field->NodeOffset, NODE_HEADER_SIZE) || !Has(size, field->ValueOffset, field->Capacity * 2))
        return VERSION_TRUNCATED;
    // Running to Capacity rather than length writes the terminator and also clears what is left of
    // a longer earlier text.
    for (uint32_t i = 0; i < field->Capacity; i++)
        WriteLE16(data + field->ValueOffset + 2 * i, i < length ? text[i] : 0);
    WriteLE16(data + field->NodeOffset + 2, (uint16_t)(length + 1));
    return VERSION_OK;
}
