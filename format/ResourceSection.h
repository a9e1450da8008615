// A PE image's resources as a list, read whole and written back as a new
// resource section: how sfxpack build gives a package its own icon,
// version information and manifest while every other resource of the stub
// (the descriptor placeholder, the strings, the dialogs) keeps its bytes.
//
// The section is laid out as linkers lay it out: the directory tables
// (root, one per type, one per type and name), the data entries, the
// names, then each resource's data, 8-aligned. Windows looks entries up by
// binary search, so each table holds its named entries first, then its ids
// in rising order.
//
// A larger section needs room after it. Only the base relocations may
// follow it: nothing in the image refers to their place but the data
// directory, so they move to the end of the new section, and the section
// table, the data directories, the image size and the checksum follow.
// Anything else after the resource section, or bytes after the image (a
// signature, a package), and the image is refused.
//
// C++ over the format library's reader (PeResource.h), for sfxpack alone:
// the stub never carries it.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

enum {
    RESOURCE_TYPE_ICON = 3,
    RESOURCE_TYPE_GROUP_ICON = 14,
    RESOURCE_TYPE_VERSION = 16,
    RESOURCE_TYPE_MANIFEST = 24
};

// A resource's type or name: an integer id, or, when Name is not empty, a
// string of UTF-16 units.
struct ResourceKey {
    uint32_t Id = 0;
    std::u16string Name;

    bool operator==(const ResourceKey& other) const { return Id == other.Id && Name == other.Name; }
    bool operator!=(const ResourceKey& other) const { return !(*this == other); }
};

ResourceKey ResourceNumber(uint32_t id);

struct Resource {
    ResourceKey Type, Name;
    uint32_t Language = 0;
    uint32_t CodePage = 0; // the data entry's, kept as it was
    std::string Data;
};

// Every resource of the image, in the directory's order, by the strict
// walk (WalkPeResources). false, with the reason, for a damaged directory.
bool ReadResources(const std::string& image, std::vector<Resource>* resources, std::string* error);

// The resources in the order in which the section lays them out.
void SortResources(std::vector<Resource>* resources);

// The image with its resource section made anew from resources (in any
// order), the base relocations after it, and its checksum. false, with the
// image unchanged, when the image cannot take a new section (above).
bool WriteResources(std::string* image, const std::vector<Resource>& resources, std::string* error);
