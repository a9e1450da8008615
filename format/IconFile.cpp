#include "format/IconFile.h"

#include <algorithm>
#include <set>

#include "format/ByteOrder.h"

namespace {

enum {
    ICON_DIRECTORY_SIZE = 6,
    ICON_FILE_ENTRY_SIZE = 16,
    GROUP_ENTRY_SIZE = 14,
    ICON_TYPE = 1,
    CURSOR_TYPE = 2,
    BITMAP_HEADER_SIZE = 40,
    BITMAP_RGB = 0,
    PNG_HEADER_SIZE = 33, // the signature, then the IHDR chunk's length, type and 13 bytes
    SIDE_MAX = 256
};

const unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

const unsigned char* Bytes(const std::string& text)
{
    return (const unsigned char*)text.data();
}

std::string Number(uint64_t value)
{
    return std::to_string(value);
}

std::string Sides(uint32_t width, uint32_t height)
{
    return Number(width) + "x" + Number(height);
}

bool DescribePng(const std::string& data, IconImage* image, std::string* error)
{
    const unsigned char* p = Bytes(data);
    if (data.size() < PNG_HEADER_SIZE || ReadLE32(p + 8) != 0x0D000000u || std::string(data, 12, 4) != "IHDR") {
        *error = "the PNG image has no header chunk";
        return false;
    }
    auto big32 = [&](size_t at) {
        return (uint32_t)p[at] << 24 | (uint32_t)p[at + 1] << 16 | (uint32_t)p[at + 2] << 8 | p[at + 3];
    };
    image->Width = big32(16);
    image->Height = big32(20);
    uint32_t depth = p[24], colour = p[25];
    static const uint32_t channels[7] = {1, 0, 3, 1, 2, 0, 4}; // by PNG colour type
    if (colour > 6 || channels[colour] == 0 || depth == 0 || depth > 16 || (depth & (depth - 1))) {
        *error = "the PNG image has a colour type or bit depth that PNG does not define";
        return false;
    }
    image->BitCount = (uint16_t)(channels[colour] * depth);
    image->Png = true;
    return true;
}

bool DescribeBitmap(const std::string& data, IconImage* image, std::string* error)
{
    const unsigned char* p = Bytes(data);
    if (data.size() < BITMAP_HEADER_SIZE || ReadLE32(p) != BITMAP_HEADER_SIZE) {
        *error = "the image is neither PNG nor a bitmap with a BITMAPINFOHEADER";
        return false;
    }
    int32_t width = (int32_t)ReadLE32(p + 4), doubleHeight = (int32_t)ReadLE32(p + 8);
    uint32_t planes = ReadLE16(p + 12), bits = ReadLE16(p + 14);
    uint32_t compression = ReadLE32(p + 16), coloursUsed = ReadLE32(p + 32);
    if (width < 1 || width > SIDE_MAX || doubleHeight < 2 || doubleHeight > 2 * SIDE_MAX || doubleHeight % 2) {
        *error = "the bitmap is " + std::to_string(width) + " pixels wide and " + std::to_string(doubleHeight) +
                 " high, not an icon's 1 to 256 and twice that (its colours and its mask)";
        return false;
    }
    if (planes != 1 || (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)) {
        *error = "the bitmap has " + Number(planes) + " planes of " + Number(bits) +
                 " bits, not one of 1, 4, 8, 16, 24 or 32";
        return false;
    }
    if (compression != BITMAP_RGB) {
        *error = "the bitmap is compressed (method " + Number(compression) + "), which icons are not";
        return false;
    }
    uint32_t paletteMax = bits <= 8 ? 1u << bits : 256;
    if (coloursUsed > paletteMax) {
        *error = "the bitmap's palette has " + Number(coloursUsed) + " colours, more than its bits can name";
        return false;
    }
    uint32_t colours = coloursUsed ? coloursUsed : bits <= 8 ? 1u << bits : 0;
    uint32_t height = (uint32_t)doubleHeight / 2;
    uint64_t colourRow = ((uint64_t)width * bits + 31) / 32 * 4, maskRow = ((uint64_t)width + 31) / 32 * 4;
    uint64_t needed = BITMAP_HEADER_SIZE + 4 * (uint64_t)colours + (colourRow + maskRow) * height;
    if (data.size() < needed) {
        *error = "the bitmap is cut short: its colours and mask need " + Number(needed) + " bytes, it has " +
                 Number(data.size());
        return false;
    }
    image->Width = (uint32_t)width;
    image->Height = height;
    image->BitCount = (uint16_t)bits;
    image->Png = false;
    return true;
}

uint32_t SideOf(uint8_t byte)
{
    return byte == 0 ? (uint32_t)SIDE_MAX : byte;
}

std::string GroupIconData(const std::vector<IconImage>& images, uint16_t firstId)
{
    std::string group(ICON_DIRECTORY_SIZE + GROUP_ENTRY_SIZE * images.size(), '\0');
    unsigned char* p = (unsigned char*)&group[0];
    WriteLE16(p + 2, ICON_TYPE);
    WriteLE16(p + 4, (uint16_t)images.size());
    for (size_t i = 0; i < images.size(); i++) {
        const IconImage& image = images[i];
        unsigned char* entry = p + ICON_DIRECTORY_SIZE + GROUP_ENTRY_SIZE * i;
        entry[0] = (unsigned char)(image.Width % SIDE_MAX);
        entry[1] = (unsigned char)(image.Height % SIDE_MAX);
        entry[2] = (unsigned char)(image.BitCount < 8 ? 1u << image.BitCount : 0);
        WriteLE16(entry + 4, 1);
        WriteLE16(entry + 6, image.BitCount);
        WriteLE32(entry + 8, (uint32_t)image.Data.size());
        WriteLE16(entry + 12, (uint16_t)(firstId + i));
    }
    return group;
}

} // namespace

bool DescribeIconImage(const std::string& data, IconImage* image, std::string* error)
{
    bool png = data.size() >= sizeof PNG_SIGNATURE && std::equal(PNG_SIGNATURE, PNG_SIGNATURE + 8, Bytes(data));
    if (!(png ? DescribePng(data, image, error) : DescribeBitmap(data, image, error)))
        return false;
    if (image->Width < 1 || image->Width > SIDE_MAX || image->Height < 1 || image->Height > SIDE_MAX) {
        *error = "the image is " + Sides(image->Width, image->Height) + " pixels; an icon's are 1 to 256 a side";
        return false;
    }
    return true;
}

bool ReadIconFile(const std::string& file, std::vector<IconImage>* images, std::string* error)
{
    images->clear();
    const unsigned char* p = Bytes(file);
    if (file.size() < ICON_DIRECTORY_SIZE || ReadLE16(p) != 0 ||
        (ReadLE16(p + 2) != ICON_TYPE && ReadLE16(p + 2) != CURSOR_TYPE)) {
        *error = "is not an icon file (.ico): it does not begin with an icon directory";
        return false;
    }
    if (ReadLE16(p + 2) == CURSOR_TYPE) {
        *error = "is a cursor (.cur), not an icon";
        return false;
    }
    uint32_t count = ReadLE16(p + 4);
    if (count == 0) {
        *error = "holds no image";
        return false;
    }
    if (count > ICON_IMAGE_COUNT_MAX) {
        *error = "its directory lists " + Number(count) + " images; an icon holds at most " +
                 Number(ICON_IMAGE_COUNT_MAX);
        return false;
    }
    uint64_t directoryEnd = ICON_DIRECTORY_SIZE + (uint64_t)ICON_FILE_ENTRY_SIZE * count;
    if (file.size() < directoryEnd) {
        *error = "its directory of " + Number(count) + " images needs " + Number(directoryEnd) +
                 " bytes, the file has " + Number(file.size());
        return false;
    }
    for (uint32_t i = 0; i < count; i++) {
        const unsigned char* entry = p + ICON_DIRECTORY_SIZE + ICON_FILE_ENTRY_SIZE * i;
        std::string which = "image " + Number(i + 1) + " of " + Number(count);
        uint32_t size = ReadLE32(entry + 8), offset = ReadLE32(entry + 12);
        if (size == 0) {
            *error = which + " has no bytes";
            return false;
        }
        if (size > ICON_IMAGE_SIZE_MAX) {
            *error = which + " is " + Number(size) + " bytes; no icon image needs more than " +
                     Number(ICON_IMAGE_SIZE_MAX);
            return false;
        }
        if (offset < directoryEnd) {
            *error = which + " begins at offset " + Number(offset) + ", inside the directory";
            return false;
        }
        if ((uint64_t)offset + size > file.size()) {
            *error = which + " runs past the end of the file (" + Number(size) + " bytes at offset " + Number(offset) +
                     ", the file has " + Number(file.size()) + ")";
            return false;
        }
        IconImage image;
        image.Data = file.substr(offset, size);
        std::string why;
        if (!DescribeIconImage(image.Data, &image, &why)) {
            *error = which + ": " + why;
            return false;
        }
        uint32_t listedWidth = SideOf(entry[0]), listedHeight = SideOf(entry[1]);
        if (listedWidth != image.Width || listedHeight != image.Height) {
            *error = which + ": the directory says " + Sides(listedWidth, listedHeight) + " pixels, the image is " +
                     Sides(image.Width, image.Height);
            return false;
        }
        images->push_back(std::move(image));
    }
    return true;
}

bool ReadGroupIcon(const std::string& data, std::vector<GroupIconEntry>* entries, std::string* error)
{
    entries->clear();
    const unsigned char* p = Bytes(data);
    if (data.size() < ICON_DIRECTORY_SIZE || ReadLE16(p) != 0 || ReadLE16(p + 2) != ICON_TYPE) {
        *error = "an icon group is no icon directory";
        return false;
    }
    uint32_t count = ReadLE16(p + 4);
    if (data.size() < ICON_DIRECTORY_SIZE + (size_t)GROUP_ENTRY_SIZE * count) {
        *error = "an icon group of " + Number(count) + " images is cut short";
        return false;
    }
    for (uint32_t i = 0; i < count; i++) {
        const unsigned char* entry = p + ICON_DIRECTORY_SIZE + GROUP_ENTRY_SIZE * i;
        GroupIconEntry item;
        item.Width = SideOf(entry[0]);
        item.Height = SideOf(entry[1]);
        item.BitCount = ReadLE16(entry + 6);
        item.Size = ReadLE32(entry + 8);
        item.Id = ReadLE16(entry + 12);
        entries->push_back(item);
    }
    return true;
}

bool ReplaceIcons(std::vector<Resource>* resources, const std::vector<IconImage>& images, std::string* error)
{
    std::set<uint32_t> named;
    uint32_t language = 0;
    bool found = false;
    for (const Resource& resource : *resources) {
        if (resource.Type != ResourceNumber(RESOURCE_TYPE_GROUP_ICON))
            continue;
        std::vector<GroupIconEntry> entries;
        if (!ReadGroupIcon(resource.Data, &entries, error))
            return false;
        for (const GroupIconEntry& entry : entries)
            named.insert(entry.Id);
        if (!found)
            language = resource.Language;
        found = true;
    }
    if (!found) {
        *error = "the stub has no icon to replace";
        return false;
    }
    // The images the groups named go; any other RT_ICON stays, and the new
    // ids follow the highest of those.
    uint32_t highest = 0;
    std::vector<Resource> kept;
    for (Resource& resource : *resources) {
        bool icon = resource.Type == ResourceNumber(RESOURCE_TYPE_ICON);
        if (icon && resource.Name.Name.empty() && named.count(resource.Name.Id))
            continue;
        if (icon && resource.Name.Name.empty())
            highest = std::max(highest, resource.Name.Id);
        kept.push_back(std::move(resource));
    }
    if (highest + images.size() > 0xFFFF) {
        *error = "the stub's icon ids leave no room for " + Number(images.size()) + " images";
        return false;
    }
    uint16_t firstId = (uint16_t)(highest + 1);
    for (size_t i = 0; i < images.size(); i++) {
        Resource image;
        image.Type = ResourceNumber(RESOURCE_TYPE_ICON);
        image.Name = ResourceNumber(firstId + (uint32_t)i);
        image.Language = language;
        image.Data = images[i].Data;
        kept.push_back(std::move(image));
    }
    std::string group = GroupIconData(images, firstId);
    for (Resource& resource : kept)
        if (resource.Type == ResourceNumber(RESOURCE_TYPE_GROUP_ICON))
            resource.Data = group;
    *resources = std::move(kept);
    return true;
}
