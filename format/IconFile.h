// Icons: the .ico file a vendor gives, and the icon resources Windows reads
// from an executable.
//
// An .ico file is a directory and its images:
//   ICONDIR       idReserved (2) = 0, idType (2) = 1, idCount (2)
//   idCount x     bWidth (1), bHeight (1) (0: 256), bColorCount (1),
//   ICONDIRENTRY  bReserved (1), wPlanes (2), wBitCount (2),
//                 dwBytesInRes (4), dwImageOffset (4)
//   the images    each a BITMAPINFOHEADER with its palette, colour bits
//                 and mask (biHeight twice the icon's), or a whole PNG file
// In an executable the images are RT_ICON resources of their own, and an
// RT_GROUP_ICON holds the directory, each entry 14 bytes: the same fields
// with the image's RT_ICON id (2) in place of its offset. The shell shows
// the file's first icon group; LoadIcon and the icon controls pick from a
// group the image that suits the size and the display.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "format/ResourceSection.h"

enum {
    // No icon tool makes more; a directory that says so is damaged.
    ICON_IMAGE_COUNT_MAX = 255,
    // A 256x256 image with 32 bits a pixel and its mask takes 266,280
    // bytes as a bitmap, an incompressible PNG of it a little more.
    ICON_IMAGE_SIZE_MAX = 1 << 20
};

// One image, as its own header describes it.
struct IconImage {
    uint32_t Width = 0, Height = 0; // pixels, 1 to 256
    uint16_t BitCount = 0;          // bits a pixel
    bool Png = false;
    std::string Data; // the image's bytes, the RT_ICON resource's data
};

// Reads an .ico file: every image, in the order of the file. false, with
// what is wrong, for a file that is no icon, a directory that is cut short
// or disagrees with its images, an image of no bytes, of more bytes than
// any icon needs, or past the file's end, and more than
// ICON_IMAGE_COUNT_MAX images.
bool ReadIconFile(const std::string& file, std::vector<IconImage>* images, std::string* error);

// What an image's own header says: a BITMAPINFOHEADER whose bits and mask
// fit in data, or a PNG's IHDR. Fills all but Data.
bool DescribeIconImage(const std::string& data, IconImage* image, std::string* error);

struct GroupIconEntry {
    uint32_t Width = 0, Height = 0; // 0 in the entry means 256
    uint16_t BitCount = 0;
    uint32_t Size = 0;
    uint16_t Id = 0; // the RT_ICON resource
};

// The entries of an RT_GROUP_ICON resource's data; false when it is no
// group of icons or its entries do not fit in it.
bool ReadGroupIcon(const std::string& data, std::vector<GroupIconEntry>* entries, std::string* error);

// Makes every icon group of resources show images: their RT_ICON
// resources replace the ones the groups named, under new ids in the
// groups' language, and each group lists them in their order. false when
// resources hold no icon group.
bool ReplaceIcons(std::vector<Resource>* resources, const std::vector<IconImage>& images, std::string* error);
