// What a package's resources tell people, read by the strict walk of its
// resource directory (format/ResourceSection.h): the version information,
// the file's icon (the first icon group, the one the shell shows) and the
// manifest's execution level. Reading them is test's check of the resource
// section too: a directory that points outside it or leads back into
// itself, data past the file, an icon group that names an image the
// package does not hold or that is not what the group says, version
// information that does not parse: the package fails.
#pragma once
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

struct IconFact {
    uint32_t Width = 0, Height = 0;
    uint16_t BitCount = 0;
    bool Png = false;
    uint32_t Size = 0; // bytes
};

struct ResourceFacts {
    bool HasVersion = false;
    std::string FileVersion, ProductVersion;               // "1.2.3.4"
    std::vector<std::pair<std::string, std::string>> Texts; // of the first string table, UTF-8
    std::vector<IconFact> Icon;                             // the file's icon, in its group's order
    std::string Elevation;                                  // "" without a manifest that says
};

// image: the package's executable image (its bytes up to its end).
bool ReadResourceFacts(const std::string& image, ResourceFacts* facts, std::string* error);

// "16x16 32-bit, 256x256 32-bit PNG" for people.
std::string DescribeIcon(const std::vector<IconFact>& icon);
