// The .ico reader on files made here byte by byte, and the icon groups it
// leads to.
#include "format/IconFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/ByteOrder.h"

namespace {

void Put16(std::string* out, uint16_t value)
{
    out->push_back((char)(value & 0xFF));
    out->push_back((char)(value >> 8));
}

void Put32(std::string* out, uint32_t value)
{
    Put16(out, (uint16_t)(value & 0xFFFF));
    Put16(out, (uint16_t)(value >> 16));
}

// A whole 32-bit icon bitmap of side pixels: header, colours, mask.
std::string Bitmap(uint32_t side, uint16_t bits = 32)
{
    std::string image;
    Put32(&image, 40);
    Put32(&image, side);
    Put32(&image, 2 * side);
    Put16(&image, 1);
    Put16(&image, bits);
    image.append(24, '\0');
    uint32_t colours = bits <= 8 ? 1u << bits : 0;
    image.append(4 * colours, '\x11');
    image.append(((side * bits + 31) / 32 * 4) * side, '\x7F');
    image.append(((side + 31) / 32 * 4) * side, '\0');
    return image;
}

std::string Png(uint32_t side)
{
    std::string image("\x89PNG\r\n\x1A\n", 8);
    image += std::string("\0\0\0\x0DIHDR", 8);
    for (uint32_t value : {side, side})
        for (int shift = 24; shift >= 0; shift -= 8)
            image.push_back((char)(value >> shift));
    image += std::string("\x08\x06\0\0\0", 5); // 8 bits, RGBA
    image += "the rest of the PNG";
    return image;
}

struct Listed {
    uint32_t Width, Height;
    std::string Data;
    uint32_t Size = 0xFFFFFFFF, Offset = 0xFFFFFFFF; // overrides of the directory's fields
};

std::string IconFile(const std::vector<Listed>& images, uint16_t type = 1, int count = -1)
{
    std::string file;
    Put16(&file, 0);
    Put16(&file, type);
    Put16(&file, (uint16_t)(count < 0 ? images.size() : (size_t)count));
    uint32_t offset = 6 + 16 * (uint32_t)images.size();
    for (const Listed& image : images) {
        file.push_back((char)(image.Width % 256));
        file.push_back((char)(image.Height % 256));
        file.append(2, '\0');
        Put16(&file, 1);
        Put16(&file, 32);
        Put32(&file, image.Size != 0xFFFFFFFF ? image.Size : (uint32_t)image.Data.size());
        Put32(&file, image.Offset != 0xFFFFFFFF ? image.Offset : offset);
        offset += (uint32_t)image.Data.size();
    }
    for (const Listed& image : images)
        file += image.Data;
    return file;
}

TEST(ReadIconFile, TakesEveryImageInTheFilesOrder)
{
    std::string file = IconFile({{48, 48, Bitmap(48)}, {16, 16, Bitmap(16, 4)}, {256, 256, Png(256)}});
    std::vector<IconImage> images;
    std::string error;
    ASSERT_TRUE(ReadIconFile(file, &images, &error)) << error;
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0].Width, 48u);
    EXPECT_EQ(images[0].BitCount, 32);
    EXPECT_EQ(images[1].Width, 16u);
    EXPECT_EQ(images[1].BitCount, 4);
    EXPECT_EQ(images[1].Data, Bitmap(16, 4));
    EXPECT_TRUE(images[2].Png);
    EXPECT_EQ(images[2].Width, 256u);
    EXPECT_EQ(images[2].BitCount, 32);
    EXPECT_EQ(images[2].Data, Png(256));
}

struct BadIcon {
    const char* What;
    std::string File;
    const char* Says;
};

TEST(ReadIconFile, RefusesWhatIsNoSoundIcon)
{
    std::string shortBitmap = Bitmap(32);
    shortBitmap.resize(shortBitmap.size() - 1);
    std::string badPng = Png(32);
    badPng[25] = 5; // no such colour type
    std::vector<Listed> many(ICON_IMAGE_COUNT_MAX + 1, Listed{16, 16, Bitmap(16)});
    const BadIcon cases[] = {
        {"a PNG file", Png(32), "is not an icon file"},
        {"nothing", "", "is not an icon file"},
        {"a cursor", IconFile({{32, 32, Bitmap(32)}}, 2), "is a cursor"},
        {"no image", IconFile({}), "holds no image"},
        {"too many images", IconFile(many), "an icon holds at most 255"},
        {"a directory cut short", IconFile({}, 1, 3), "its directory of 3 images needs 54 bytes, the file has 6"},
        {"an image of no bytes", IconFile({{32, 32, Bitmap(32), 0}}), "image 1 of 1 has no bytes"},
        {"an image of absurd size", IconFile({{32, 32, Bitmap(32), 5000000}}), "no icon image needs more"},
        {"an image past the end", IconFile({{32, 32, Bitmap(32), 5000}}), "runs past the end of the file"},
        {"an image inside the directory", IconFile({{32, 32, Bitmap(32), 100, 2}}), "inside the directory"},
        {"a lying size", IconFile({{16, 16, Bitmap(16)}, {48, 48, Bitmap(32)}}), "the directory says 48x48"},
        {"a bitmap cut short", IconFile({{32, 32, shortBitmap}}), "cut short"},
        {"a broken PNG", IconFile({{32, 32, badPng}}), "colour type"},
        {"neither", IconFile({{32, 32, std::string(100, 'x')}}), "neither PNG nor a bitmap"},
    };
    for (const BadIcon& bad : cases) {
        std::vector<IconImage> images;
        std::string error;
        EXPECT_FALSE(ReadIconFile(bad.File, &images, &error)) << bad.What;
        EXPECT_NE(error.find(bad.Says), std::string::npos) << bad.What << ": " << error;
    }
}

Resource Item(uint32_t type, uint32_t id, std::string data)
{
    Resource resource;
    resource.Type = ResourceNumber(type);
    resource.Name = ResourceNumber(id);
    resource.Language = 0x0409;
    resource.Data = std::move(data);
    return resource;
}

std::string Group(const std::vector<uint16_t>& ids)
{
    std::string group;
    Put16(&group, 0);
    Put16(&group, 1);
    Put16(&group, (uint16_t)ids.size());
    for (uint16_t id : ids) {
        group += std::string("\x20\x20\x10\0\x01\0\x04\0", 8);
        Put32(&group, 744);
        Put16(&group, id);
    }
    return group;
}

// The stub's two groups, the file's and the dialogs', both show the
// vendor's images, which replace the three the groups named.
TEST(ReplaceIcons, EveryGroupShowsTheNewImages)
{
    std::vector<Resource> resources = {Item(3, 1, "a"), Item(3, 2, "b"), Item(3, 3, "c"), Item(3, 9, "other"),
                                       Item(14, 99, Group({1, 2})), Item(14, 103, Group({3})),
                                       Item(6, 1, "strings")};
    std::vector<IconImage> images;
    std::string error;
    ASSERT_TRUE(ReadIconFile(IconFile({{16, 16, Bitmap(16)}, {256, 256, Png(256)}}), &images, &error));
    ASSERT_TRUE(ReplaceIcons(&resources, images, &error)) << error;
    std::vector<uint32_t> icons;
    for (const Resource& resource : resources)
        if (resource.Type == ResourceNumber(3))
            icons.push_back(resource.Name.Id);
    EXPECT_EQ(icons, (std::vector<uint32_t>{9, 10, 11})) << "the one no group named stays";
    for (const Resource& resource : resources) {
        if (resource.Type != ResourceNumber(14))
            continue;
        std::vector<GroupIconEntry> entries;
        ASSERT_TRUE(ReadGroupIcon(resource.Data, &entries, &error)) << error;
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].Id, 10);
        EXPECT_EQ(entries[0].Width, 16u);
        EXPECT_EQ(entries[0].BitCount, 32);
        EXPECT_EQ(entries[0].Size, Bitmap(16).size());
        EXPECT_EQ(entries[1].Id, 11);
        EXPECT_EQ(entries[1].Width, 256u);
        EXPECT_EQ(resource.Data.substr(6 + 14, 2), std::string("\0\0", 2)) << "256 is written as 0";
    }
    std::vector<Resource> none = {Item(6, 1, "strings")};
    EXPECT_FALSE(ReplaceIcons(&none, images, &error));
}

TEST(ReadGroupIcon, RefusesAGroupCutShort)
{
    std::vector<GroupIconEntry> entries;
    std::string error;
    std::string group = Group({1, 2});
    EXPECT_TRUE(ReadGroupIcon(group, &entries, &error));
    group.pop_back();
    EXPECT_FALSE(ReadGroupIcon(group, &entries, &error));
    EXPECT_FALSE(ReadGroupIcon("", &entries, &error));
}

} // namespace
