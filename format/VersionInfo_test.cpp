// The version text locator and writer, on a PE image made here byte by byte:
// one .rsrc section with a version resource laid out as resource compilers
// lay it out, fields padded as the stub pads them.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "format/ByteOrder.h"
#include "format/VersionInfo.h"

namespace {

typedef std::vector<unsigned char> Bytes;

void Put16(Bytes* out, uint16_t value)
{
    out->push_back((unsigned char)(value & 0xFF));
    out->push_back((unsigned char)(value >> 8));
}

void Pad4(Bytes* out)
{
    while (out->size() % 4)
        out->push_back(0);
}

// One node of the version tree; children are appended 4-aligned.
Bytes VersionNode(const char* key, uint16_t type, const Bytes& value, uint16_t valueLength,
                  const std::vector<Bytes>& children = {})
{
    Bytes node(6, 0);
    for (const char* p = key; *p; ++p)
        Put16(&node, (unsigned char)*p);
    Put16(&node, 0);
    Pad4(&node);
    node.insert(node.end(), value.begin(), value.end());
    for (const Bytes& child : children) {
        Pad4(&node);
        node.insert(node.end(), child.begin(), child.end());
    }
    WriteLE16(&node[0], (uint16_t)node.size());
    WriteLE16(&node[2], valueLength);
    WriteLE16(&node[4], type);
    return node;
}

// A text value padded with blanks to capacity - 1 units and terminated.
Bytes PaddedText(const char* key, const char* text, uint16_t capacity)
{
    Bytes value;
    size_t length = strlen(text);
    for (size_t i = 0; i + 1 < capacity; i++)
        Put16(&value, i < length ? (unsigned char)text[i] : ' ');
    Put16(&value, 0);
    return VersionNode(key, 1, value, capacity);
}

Bytes VersionResource(const std::vector<Bytes>& strings)
{
    Bytes fixed(52, 0);
    WriteLE32(&fixed[0], 0xFEEF04BD);
    Bytes table = VersionNode("040904B0", 1, {}, 0, strings);
    Bytes fileInfo = VersionNode("StringFileInfo", 1, {}, 0, {table});
    Bytes translation;
    Put16(&translation, 0x0409);
    Put16(&translation, 1200);
    Bytes var = VersionNode("VarFileInfo", 1, {}, 0, {VersionNode("Translation", 0, translation, 4)});
    return VersionNode("VS_VERSION_INFO", 0, fixed, 52, {fileInfo, var});
}

Bytes StubLikeResource()
{
    return VersionResource({PaddedText("FileDescription", "Zolvane Self-extracting EXE", 80),
                            PaddedText("FileVersion", "0.1.0", 6),
                            PaddedText("ProductName", "Zolvane Self-extracting EXE", 80)});
}

enum : uint32_t { SECTION_FILE_OFFSET = 0x200, SECTION_RVA = 0x1000, VERSION_DATA = 0x58 };

// A PE32 image whose only section holds a resource directory with an icon
// type entry (never followed) and, when resourceType is 16, the version
// resource.
Bytes Image(const Bytes& resource, uint32_t resourceType = 16)
{
    Bytes section(VERSION_DATA, 0);
    WriteLE16(&section[14], 2); // root: two numbered entries
    WriteLE32(&section[16], 3);
    WriteLE32(&section[20], 0x80000000u | 0x18);
    WriteLE32(&section[24], resourceType);
    WriteLE32(&section[28], 0x80000000u | 0x18);
    WriteLE16(&section[0x18 + 14], 1); // name directory: id 1
    WriteLE32(&section[0x18 + 16], 1);
    WriteLE32(&section[0x18 + 20], 0x80000000u | 0x30);
    WriteLE16(&section[0x30 + 14], 1); // language directory: 0x409
    WriteLE32(&section[0x30 + 16], 0x409);
    WriteLE32(&section[0x30 + 20], 0x48);
    WriteLE32(&section[0x48], SECTION_RVA + VERSION_DATA); // data entry
    WriteLE32(&section[0x4C], (uint32_t)resource.size());
    section.insert(section.end(), resource.begin(), resource.end());
    while (section.size() % 0x200)
        section.push_back(0);

    // Made at its full size at once: GCC 12 at -O2 misreads a later insert
    // at the end as a write out of bounds.
    Bytes image(SECTION_FILE_OFFSET + section.size(), 0);
    memcpy(&image[SECTION_FILE_OFFSET], section.data(), section.size());
    image[0] = 'M';
    image[1] = 'Z';
    WriteLE32(&image[0x3C], 0x40);
    memcpy(&image[0x40], "PE\0\0", 4);
    const uint32_t coff = 0x44, optional = coff + 20, table = optional + 224;
    WriteLE16(&image[coff], 0x14C);
    WriteLE16(&image[coff + 2], 1);
    WriteLE16(&image[coff + 16], 224);
    WriteLE16(&image[optional], 0x10B);
    WriteLE32(&image[optional + 60], SECTION_FILE_OFFSET);
    WriteLE32(&image[optional + 92], 16);
    WriteLE32(&image[optional + 96 + 2 * 8], SECTION_RVA);
    WriteLE32(&image[optional + 96 + 2 * 8 + 4], (uint32_t)section.size());
    memcpy(&image[table], ".rsrc", 5);
    WriteLE32(&image[table + 8], (uint32_t)section.size());
    WriteLE32(&image[table + 12], SECTION_RVA);
    WriteLE32(&image[table + 16], (uint32_t)section.size());
    WriteLE32(&image[table + 20], SECTION_FILE_OFFSET);
    return image;
}

std::vector<uint16_t> Units(const char* text)
{
    std::vector<uint16_t> units;
    for (const char* p = text; *p; ++p)
        units.push_back((unsigned char)*p);
    return units;
}

std::string ValueText(const Bytes& image, const VersionString& field, uint32_t units)
{
    std::string text;
    for (uint32_t i = 0; i < units; i++)
        text += (char)ReadLE16(&image[field.ValueOffset + 2 * i]);
    return text;
}

TEST(LocateVersionString, FindsEachPaddedField)
{
    Bytes image = Image(StubLikeResource());
    for (const char* key : {"ProductName", "FileDescription", "productname"}) {
        VersionString field;
        ASSERT_EQ(LocateVersionString(image.data(), (uint32_t)image.size(), key, &field), VERSION_OK) << key;
        EXPECT_EQ(field.Capacity, 80u);
        EXPECT_EQ(ValueText(image, field, 27), "Zolvane Self-extracting EXE");
        EXPECT_EQ(ReadLE16(&image[field.ValueOffset + 2 * 79]), 0);
        EXPECT_EQ(field.ValueOffset % 4, 0u);
    }
}

TEST(WriteVersionString, WritesInPlaceAndLeavesTheTreeAlone)
{
    Bytes image = Image(StubLikeResource());
    const Bytes original = image;
    VersionString product, description;
    ASSERT_EQ(LocateVersionString(image.data(), (uint32_t)image.size(), "ProductName", &product), VERSION_OK);
    ASSERT_EQ(LocateVersionString(image.data(), (uint32_t)image.size(), "FileDescription", &description),
              VERSION_OK);

    std::vector<uint16_t> text = Units("Zolvane Demo 2.1");
    ASSERT_EQ(WriteVersionString(image.data(), (uint32_t)image.size(), &product, text.data(), (uint32_t)text.size()),
              VERSION_OK);
    EXPECT_EQ(ValueText(image, product, 16), "Zolvane Demo 2.1");
    for (uint32_t i = 16; i < 80; i++)
        EXPECT_EQ(ReadLE16(&image[product.ValueOffset + 2 * i]), 0) << i;
    EXPECT_EQ(ReadLE16(&image[product.NodeOffset + 2]), 17) << "wValueLength counts the text and its terminator";
    EXPECT_EQ(ReadLE16(&image[product.NodeOffset]), ReadLE16(&original[product.NodeOffset])) << "wLength stays";
    for (size_t i = 0; i < image.size(); i++) {
        bool inField = i >= product.ValueOffset && i < product.ValueOffset + 160;
        bool inValueLength = i == product.NodeOffset + 2 || i == product.NodeOffset + 3;
        if (!inField && !inValueLength) {
            ASSERT_EQ(image[i], original[i]) << "byte " << i;
        }
    }

    // The tree still reads: the written field keeps its size, the other
    // field its text, and a second write goes to the same place.
    VersionString again;
    ASSERT_EQ(LocateVersionString(image.data(), (uint32_t)image.size(), "ProductName", &again), VERSION_OK);
    EXPECT_EQ(again.ValueOffset, product.ValueOffset);
    EXPECT_EQ(again.Capacity, 80u);
    ASSERT_EQ(LocateVersionString(image.data(), (uint32_t)image.size(), "FileDescription", &again), VERSION_OK);
    EXPECT_EQ(ValueText(image, again, 27), "Zolvane Self-extracting EXE");
}

TEST(WriteVersionString, TakesAtMostCapacityLessOneUnits)
{
    Bytes image = Image(StubLikeResource());
    VersionString field;
    ASSERT_EQ(LocateVersionString(image.data(), (uint32_t)image.size(), "FileVersion", &field), VERSION_OK);
    ASSERT_EQ(field.Capacity, 6u);
    const Bytes before = image;
    std::vector<uint16_t> six = Units("1.2.3a");
    EXPECT_EQ(WriteVersionString(image.data(), (uint32_t)image.size(), &field, six.data(), 6), VERSION_TOO_LONG);
    EXPECT_EQ(image, before);
    EXPECT_EQ(WriteVersionString(image.data(), (uint32_t)image.size(), &field, six.data(), 5), VERSION_OK);
    EXPECT_EQ(ValueText(image, field, 6), std::string("1.2.3\0", 6));
    EXPECT_EQ(WriteVersionString(image.data(), (uint32_t)image.size(), &field, six.data(), 0), VERSION_OK);
    EXPECT_EQ(ReadLE16(&image[field.NodeOffset + 2]), 1);
}

TEST(LocateVersionString, RefusesWhatItCannotUse)
{
    VersionString field;
    Bytes image = Image(StubLikeResource());
    EXPECT_EQ(LocateVersionString(image.data(), (uint32_t)image.size(), "CompanyName", &field), VERSION_NO_KEY);
    EXPECT_EQ(LocateVersionString(image.data(), (uint32_t)image.size(), "Product", &field), VERSION_NO_KEY);
    // A binary value is no text to write.
    EXPECT_EQ(LocateVersionString(image.data(), (uint32_t)image.size(), "Translation", &field), VERSION_NO_KEY);

    Bytes other = Image(StubLikeResource(), 24);
    EXPECT_EQ(LocateVersionString(other.data(), (uint32_t)other.size(), "ProductName", &field),
              VERSION_NO_RESOURCE);

    Bytes notPe = image;
    notPe[0] = 'X';
    EXPECT_EQ(LocateVersionString(notPe.data(), (uint32_t)notPe.size(), "ProductName", &field), VERSION_NOT_PE);

    // A field whose wLength runs past its table, and a root of another name.
    Bytes resource = StubLikeResource();
    Bytes damaged = Image(resource);
    ASSERT_EQ(LocateVersionString(damaged.data(), (uint32_t)damaged.size(), "ProductName", &field), VERSION_OK);
    WriteLE16(&damaged[field.NodeOffset], 0x7000);
    EXPECT_EQ(LocateVersionString(damaged.data(), (uint32_t)damaged.size(), "ProductName", &field),
              VERSION_BAD_RESOURCE);
    Bytes renamed = Image(resource);
    renamed[SECTION_FILE_OFFSET + VERSION_DATA + 6] = 'W';
    EXPECT_EQ(LocateVersionString(renamed.data(), (uint32_t)renamed.size(), "ProductName", &field),
              VERSION_BAD_RESOURCE);
}

TEST(LocateVersionString, EveryShortPrefixFailsWithoutReadingPastIt)
{
    Bytes image = Image(StubLikeResource());
    VersionString field;
    ASSERT_EQ(LocateVersionString(image.data(), (uint32_t)image.size(), "ProductName", &field), VERSION_OK);
    // The field's end: the ProductName node is the last of the table.
    uint32_t needed = field.ValueOffset + 2 * field.Capacity;
    for (uint32_t size = 0; size < needed; size++) {
        // A copy of exactly that size, so the sanitizer sees any read past it.
        Bytes prefix(image.begin(), image.begin() + size);
        EXPECT_NE(LocateVersionString(prefix.data(), size, "ProductName", &field), VERSION_OK) << size;
    }
}

// Damaged trees, many of them: whatever the bytes say, the locator and the
// writer stay within the image (the sanitizers watch), and a field found is
// one that lies inside it.
TEST(LocateVersionString, DamagedBytesNeverLeadOutside)
{
    const Bytes image = Image(StubLikeResource());
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    std::vector<uint16_t> text = Units("Zolvane Demo");
    for (int round = 0; round < 3000; round++) {
        Bytes damaged = image;
        int flips = 1 + (int)(next() % 4);
        for (int i = 0; i < flips; i++) {
            // Mostly the version tree, sometimes the resource directory.
            uint32_t at = next() % 8 ? SECTION_FILE_OFFSET + VERSION_DATA + next() % 816
                                     : SECTION_FILE_OFFSET + next() % VERSION_DATA;
            if (at < damaged.size())
                damaged[at] = (unsigned char)next();
        }
        VersionString field;
        if (LocateVersionString(damaged.data(), (uint32_t)damaged.size(), "ProductName", &field) != VERSION_OK)
            continue;
        ASSERT_LE(field.ValueOffset + 2 * (uint64_t)field.Capacity, damaged.size());
        WriteVersionString(damaged.data(), (uint32_t)damaged.size(), &field, text.data(), (uint32_t)text.size());
    }
}

} // namespace
