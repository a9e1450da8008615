// The strict walk of the resource directory and the writer of a new
// resource section, on executables that the cross compiler and windres
// made (testdata/pe): their resource section is followed by the base
// relocations, as in the stubs.
#include "format/ResourceSection.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "format/ByteOrder.h"
#include "format/PeChecksum.h"
#include "format/PeResource.h"

namespace {

#ifdef SFX_PE_FIXTURES
std::string Fixture(const char* name)
{
    std::ifstream in(std::string(SFX_PE_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
#define REQUIRE_FIXTURES()
#else
std::string Fixture(const char*)
{
    return std::string();
}
#define REQUIRE_FIXTURES() GTEST_SKIP() << "no i686-w64-mingw32-gcc to build the executables"
#endif

const unsigned char* Bytes(const std::string& image)
{
    return (const unsigned char*)image.data();
}

struct SectionFacts {
    std::string Name;
    uint32_t VirtualSize, VirtualAddress, RawSize, RawPointer;
};

std::vector<SectionFacts> Sections(const std::string& image)
{
    PeHeaders headers;
    EXPECT_EQ(ReadPeHeaders(Bytes(image), (uint32_t)image.size(), &headers), PE_OK);
    std::vector<SectionFacts> sections;
    for (uint32_t i = 0; i < headers.SectionCount; i++) {
        const unsigned char* header = Bytes(image) + headers.SectionTable + 40 * i;
        sections.push_back({std::string((const char*)header, strnlen((const char*)header, 8)), ReadLE32(header + 8),
                            ReadLE32(header + 12), ReadLE32(header + 16), ReadLE32(header + 20)});
    }
    return sections;
}

uint32_t Directory(const std::string& image, int index, int field = 0)
{
    PeHeaders headers;
    ReadPeHeaders(Bytes(image), (uint32_t)image.size(), &headers);
    return ReadLE32(Bytes(image) + headers.Directories + 8 * index + 4 * field);
}

uint32_t OptionalField(const std::string& image, uint32_t offset)
{
    PeHeaders headers;
    ReadPeHeaders(Bytes(image), (uint32_t)image.size(), &headers);
    return ReadLE32(Bytes(image) + headers.OptionalHeader + offset);
}

const SectionFacts& Named(const std::vector<SectionFacts>& sections, const char* name)
{
    for (const SectionFacts& section : sections)
        if (section.Name == name)
            return section;
    ADD_FAILURE() << "no section " << name;
    return sections.front();
}

uint32_t Checksum(const std::string& image)
{
    PeHeaders headers;
    ReadPeHeaders(Bytes(image), (uint32_t)image.size(), &headers);
    PeChecksum checksum;
    PeChecksumBegin(&checksum, headers.ChecksumOffset);
    PeChecksumAdd(&checksum, Bytes(image), image.size());
    return PeChecksumEnd(&checksum);
}

bool Same(const std::vector<Resource>& a, const std::vector<Resource>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i].Type != b[i].Type || a[i].Name != b[i].Name || a[i].Language != b[i].Language ||
            a[i].Data != b[i].Data)
            return false;
    return true;
}

class ResourceWriterOfEitherKind : public testing::TestWithParam<const char*> {};

// A resource much larger than the section was: the section grows in
// place, the relocations move after it with their bytes unchanged, and the
// headers follow, so that the image reads as any linker's.
TEST_P(ResourceWriterOfEitherKind, GrowsTheSectionAndMovesTheRelocationsAfterIt)
{
    REQUIRE_FIXTURES();
    const std::string original = Fixture(GetParam());
    std::vector<Resource> resources;
    std::string error;
    ASSERT_TRUE(ReadResources(original, &resources, &error)) << error;
    Resource large;
    large.Type = ResourceNumber(RESOURCE_TYPE_ICON);
    large.Name = ResourceNumber(7);
    large.Language = 0x0409;
    for (int i = 0; i < 100000; i++)
        large.Data += (char)(i * 7);
    resources.push_back(large);
    std::string image = original;
    ASSERT_TRUE(WriteResources(&image, resources, &error)) << error;

    std::vector<SectionFacts> before = Sections(original), after = Sections(image);
    const SectionFacts &oldResources = Named(before, ".rsrc"), &newResources = Named(after, ".rsrc");
    const SectionFacts &oldRelocations = Named(before, ".reloc"), &newRelocations = Named(after, ".reloc");
    EXPECT_EQ(newResources.VirtualAddress, oldResources.VirtualAddress);
    EXPECT_EQ(newResources.RawPointer, oldResources.RawPointer);
    EXPECT_GT(newResources.VirtualSize, 100000u);
    EXPECT_EQ(newResources.RawSize % OptionalField(image, 36), 0u);
    EXPECT_EQ(newResources.VirtualSize, Directory(image, PE_DIRECTORY_RESOURCE, 1));
    EXPECT_EQ(Directory(image, PE_DIRECTORY_RESOURCE), newResources.VirtualAddress);
    EXPECT_GE(newRelocations.VirtualAddress, newResources.VirtualAddress + newResources.VirtualSize);
    EXPECT_EQ(newRelocations.VirtualAddress % OptionalField(image, 32), 0u);
    EXPECT_EQ(newRelocations.RawPointer, newResources.RawPointer + newResources.RawSize);
    EXPECT_EQ(Directory(image, PE_DIRECTORY_BASE_RELOCATION), newRelocations.VirtualAddress);
    EXPECT_EQ(Directory(image, PE_DIRECTORY_BASE_RELOCATION, 1), Directory(original, PE_DIRECTORY_BASE_RELOCATION, 1));
    EXPECT_EQ(image.substr(newRelocations.RawPointer, newRelocations.RawSize),
              original.substr(oldRelocations.RawPointer, oldRelocations.RawSize));
    EXPECT_EQ(image.size(), (size_t)newRelocations.RawPointer + newRelocations.RawSize);
    uint32_t alignment = OptionalField(image, 32);
    EXPECT_EQ(OptionalField(image, 56),
              (newRelocations.VirtualAddress + newRelocations.VirtualSize + alignment - 1) / alignment * alignment);
    EXPECT_EQ(OptionalField(image, 8) - OptionalField(original, 8), newResources.RawSize - oldResources.RawSize);
    for (size_t i = 0; i < before.size(); i++) {
        if (before[i].Name != ".rsrc" && before[i].Name != ".reloc") {
            EXPECT_EQ(image.substr(after[i].RawPointer, after[i].RawSize),
                      original.substr(before[i].RawPointer, before[i].RawSize))
                << before[i].Name;
        }
    }
    PeHeaders headers;
    ASSERT_EQ(ReadPeHeaders(Bytes(image), (uint32_t)image.size(), &headers), PE_OK);
    EXPECT_EQ(ReadLE32(Bytes(image) + headers.ChecksumOffset), Checksum(image));

    // What was there reads back the same, with the new one, in the
    // section's order; the descriptor is found where the stub's loader
    // finds it.
    std::vector<Resource> again;
    ASSERT_TRUE(ReadResources(image, &again, &error)) << error;
    SortResources(&resources);
    EXPECT_TRUE(Same(again, resources));
    PeLayout layout, originalLayout;
    ASSERT_EQ(LocatePeLayout(Bytes(image), (uint32_t)image.size(), &layout), PE_OK);
    ASSERT_EQ(LocatePeLayout(Bytes(original), (uint32_t)original.size(), &originalLayout), PE_OK);
    EXPECT_EQ(layout.ImageEnd, image.size());
    EXPECT_EQ(image.substr(layout.DescriptorOffset, layout.DescriptorSize),
              original.substr(originalLayout.DescriptorOffset, originalLayout.DescriptorSize));

    // Written again with the old resources, it is the size it was.
    std::vector<Resource> fewer;
    ASSERT_TRUE(ReadResources(original, &fewer, &error));
    ASSERT_TRUE(WriteResources(&image, fewer, &error)) << error;
    EXPECT_EQ(Named(Sections(image), ".reloc").VirtualAddress, oldRelocations.VirtualAddress);
    EXPECT_EQ(image.size(), original.size());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ResourceWriterOfEitherKind,
                         testing::Values("descriptor.exe", "descriptor64.exe", "large.exe"));

TEST(ResourceWriter, LaysOutEveryLevelInTheOrderWindowsSearches)
{
    REQUIRE_FIXTURES();
    std::string image = Fixture("large.exe");
    std::vector<Resource> resources;
    std::string error;
    ASSERT_TRUE(ReadResources(image, &resources, &error)) << error;
    auto add = [&](uint32_t type, const std::u16string& name, uint32_t id, uint32_t language,
                   const char* data = "data") {
        Resource resource;
        resource.Type = ResourceNumber(type);
        resource.Name.Name = name;
        resource.Name.Id = name.empty() ? id : 0;
        resource.Language = language;
        resource.Data = data;
        resources.insert(resources.begin(), resource);
    };
    add(3, u"", 9, 0x0409);
    add(3, u"", 2, 0x0407);
    add(3, u"", 2, 0x0409);
    add(1024, u"AAA", 0, 0x0409);
    add(2000, u"", 1, 0x0409, ""); // no bytes, the last of the section
    ASSERT_TRUE(WriteResources(&image, resources, &error)) << error;
    std::vector<Resource> again;
    ASSERT_TRUE(ReadResources(image, &again, &error)) << error;
    std::vector<std::string> order;
    for (const Resource& resource : again)
        order.push_back(std::to_string(resource.Type.Id) + "/" +
                        (resource.Name.Name.empty() ? std::to_string(resource.Name.Id)
                                                    : std::string(resource.Name.Name.begin(), resource.Name.Name.end())) +
                        "/" + std::to_string(resource.Language));
    EXPECT_EQ(order, (std::vector<std::string>{"3/2/1031", "3/2/1033", "3/9/1033", "6/1/1033", "10/MYRESOURCE/1033",
                                               "1024/AAA/1033", "1024/ANOTHER/1033", "1024/MYRESOURCE/1033",
                                               "2000/1/1033"}));
    resources.push_back(resources.front());
    EXPECT_FALSE(WriteResources(&image, resources, &error));
    EXPECT_NE(error.find("two resources"), std::string::npos) << error;
}

TEST(ResourceWriter, RefusesAnImageItCannotRewrite)
{
    REQUIRE_FIXTURES();
    const std::string original = Fixture("descriptor.exe");
    std::vector<Resource> resources;
    std::string error;
    ASSERT_TRUE(ReadResources(original, &resources, &error)) << error;

    std::string appended = original + "a package's segments";
    EXPECT_FALSE(WriteResources(&appended, resources, &error));
    EXPECT_EQ(appended, original + "a package's segments") << "unchanged";

    // With the relocations' directory gone, .reloc is a section of unknown
    // use after the resources, which cannot move.
    std::string unknown = original;
    PeHeaders headers;
    ReadPeHeaders(Bytes(unknown), (uint32_t)unknown.size(), &headers);
    WriteLE32((unsigned char*)&unknown[headers.Directories + 8 * PE_DIRECTORY_BASE_RELOCATION], 0);
    WriteLE32((unsigned char*)&unknown[headers.Directories + 8 * PE_DIRECTORY_BASE_RELOCATION + 4], 0);
    const std::string before = unknown;
    EXPECT_FALSE(WriteResources(&unknown, resources, &error));
    EXPECT_NE(error.find("follows the resource section"), std::string::npos) << error;
    EXPECT_EQ(unknown, before);
}

// The walk's own findings, each made by changing a byte or two of a real
// resource directory.
struct Damage {
    const char* What;
    int Expected;
    void (*Apply)(std::string* image, uint32_t root, uint32_t dataEntry);
};

uint32_t Entry(uint32_t table, int index)
{
    return table + 16 + 8 * index;
}

void Put(std::string* image, uint32_t at, uint32_t value)
{
    WriteLE32((unsigned char*)&(*image)[at], value);
}

uint32_t Get(const std::string& image, uint32_t at)
{
    return ReadLE32(Bytes(image) + at);
}

TEST(WalkPeResources, RefusesWhatNoLinkerWrites)
{
    REQUIRE_FIXTURES();
    const std::string original = Fixture("large.exe");
    PeResourceSection section;
    ASSERT_EQ(WalkPeResources(Bytes(original), (uint32_t)original.size(), &section, nullptr, nullptr), PE_OK);
    EXPECT_EQ(section.Count, 4u);
    const uint32_t root = section.FileOffset;
    // The last resource: type 1024 (the root's third entry), MYRESOURCE
    // (its second, named), its one language.
    uint32_t types = root + (Get(original, Entry(root, 2) + 4) & 0x7FFFFFFF);
    uint32_t languages = root + (Get(original, Entry(types, 1) + 4) & 0x7FFFFFFF);
    uint32_t dataEntry = root + Get(original, Entry(languages, 0) + 4);

    const Damage cases[] = {
        {"a type's table past the directory's end", PE_RESOURCE_OUTSIDE,
         [](std::string* image, uint32_t r, uint32_t) { Put(image, Entry(r, 0) + 4, 0x80000000u | 0x7FFF0); }},
        {"a name's table is the root", PE_RESOURCE_LOOP,
         [](std::string* image, uint32_t r, uint32_t) {
             uint32_t t = r + (Get(*image, Entry(r, 0) + 4) & 0x7FFFFFFF);
             Put(image, Entry(t, 0) + 4, 0x80000000u);
         }},
        {"a language entry leads back to the root", PE_RESOURCE_LOOP,
         [](std::string* image, uint32_t r, uint32_t) {
             uint32_t t = r + (Get(*image, Entry(r, 0) + 4) & 0x7FFFFFFF);
             uint32_t l = r + (Get(*image, Entry(t, 0) + 4) & 0x7FFFFFFF);
             Put(image, Entry(l, 0) + 4, 0x80000000u);
         }},
        {"a type's entry leads to data", PE_RESOURCE_LEVELS,
         [](std::string* image, uint32_t r, uint32_t d) { Put(image, Entry(r, 1) + 4, d - r); }},
        {"the types out of order", PE_RESOURCE_ORDER,
         [](std::string* image, uint32_t r, uint32_t) { Put(image, Entry(r, 1), 1025); }},
        {"a type given twice", PE_RESOURCE_ORDER,
         [](std::string* image, uint32_t r, uint32_t) { Put(image, Entry(r, 1), Get(*image, Entry(r, 0))); }},
        {"data past the file's end", PE_RESOURCE_PAST_FILE,
         [](std::string* image, uint32_t, uint32_t d) { Put(image, d + 4, 0x7FFFFFF0); }},
        {"data outside the resource section", PE_RESOURCE_OUTSIDE,
         [](std::string* image, uint32_t, uint32_t d) { Put(image, d, 0x1000); }},
        {"a name string past the directory", PE_RESOURCE_OUTSIDE,
         [](std::string* image, uint32_t r, uint32_t) {
             uint32_t t = r + (Get(*image, Entry(r, 2) + 4) & 0x7FFFFFFF);
             Put(image, Entry(t, 0), 0x80000000u | 0x7FFF0);
         }},
    };
    for (const Damage& damage : cases) {
        std::string image = original;
        damage.Apply(&image, root, dataEntry);
        std::string copy(image); // exactly its size, for the sanitizer
        EXPECT_EQ(WalkPeResources(Bytes(copy), (uint32_t)copy.size(), &section, nullptr, nullptr), damage.Expected)
            << damage.What;
        std::vector<Resource> resources;
        std::string error;
        EXPECT_FALSE(ReadResources(copy, &resources, &error)) << damage.What;
        EXPECT_FALSE(error.empty());
    }
}

TEST(WalkPeResources, EveryPrefixFailsWithoutReadingPastIt)
{
    REQUIRE_FIXTURES();
    const std::string image = Fixture("large.exe");
    PeResourceSection section;
    ASSERT_EQ(WalkPeResources(Bytes(image), (uint32_t)image.size(), &section, nullptr, nullptr), PE_OK);
    const size_t end = section.SectionFileOffset + section.SectionRawSize;
    for (size_t size = 0; size < end; size += 7) {
        std::string prefix = image.substr(0, size);
        EXPECT_NE(WalkPeResources(Bytes(prefix), (uint32_t)prefix.size(), &section, nullptr, nullptr), PE_OK) << size;
    }
}

} // namespace
