#include "format/ResourceSection.h"

#include <string.h>

#include <algorithm>

#include "format/ByteOrder.h"
#include "format/PeChecksum.h"
#include "format/PeResource.h"
#include "format/UpperAscii.h"

namespace {

enum {
    DIRECTORY_TABLE_SIZE = 16,
    DIRECTORY_ENTRY_SIZE = 8,
    DATA_ENTRY_SIZE = 16,
    DATA_ALIGNMENT = 8,
    // Offsets in the optional header, the same in PE32 and PE32+.
    OPTIONAL_SIZE_OF_INITIALIZED_DATA = 8,
    OPTIONAL_SECTION_ALIGNMENT = 32,
    OPTIONAL_FILE_ALIGNMENT = 36,
    OPTIONAL_SIZE_OF_IMAGE = 56,
    // In a section header.
    SECTION_VIRTUAL_SIZE = 8,
    SECTION_VIRTUAL_ADDRESS = 12,
    SECTION_RAW_SIZE = 16,
    SECTION_RAW_POINTER = 20,
    SECTION_CHARACTERISTICS = 36,
    SECTION_INITIALIZED_DATA = 0x40,
    BASE_RELOCATION_BLOCK_HEADER = 8
};

const uint32_t HIGH_BIT = 0x80000000u;

std::u16string UnitsOf(const unsigned char* units, uint32_t count)
{
    std::u16string text;
    for (uint32_t i = 0; i < count; i++)
        text += (char16_t)ReadLE16(units + 2 * i);
    return text;
}

ResourceKey KeyOf(const PeResourceId& id)
{
    ResourceKey key;
    if (id.Name)
        key.Name = UnitsOf(id.Name, id.NameUnits);
    else
        key.Id = id.Id;
    return key;
}

struct Collected {
    const std::string* image;
    std::vector<Resource>* resources;
};

void Collect(void* context, const PeResourceItem* item)
{
    Collected* collected = (Collected*)context;
    Resource resource;
    resource.Type = KeyOf(item->Type);
    resource.Name = KeyOf(item->Name);
    resource.Language = item->Language;
    resource.CodePage = item->CodePage;
    resource.Data = collected->image->substr(item->DataOffset, item->DataSize);
    collected->resources->push_back(std::move(resource));
}

// Named entries first, in the order of their upper-case units (Windows
// compares names without regard to letter case), then ids rising.
bool KeyBefore(const ResourceKey& a, const ResourceKey& b)
{
    if (a.Name.empty() != b.Name.empty())
        return !a.Name.empty();
    if (a.Name.empty())
        return a.Id < b.Id;
    return std::lexicographical_compare(a.Name.begin(), a.Name.end(), b.Name.begin(), b.Name.end(),
                                        [](char16_t x, char16_t y) { return UpperAscii(x) < UpperAscii(y); });
}

uint32_t AlignUp(uint32_t value, uint32_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

void Put16(std::string* out, size_t at, uint16_t value)
{
    WriteLE16((unsigned char*)&(*out)[at], value);
}

void Put32(std::string* out, size_t at, uint32_t value)
{
    WriteLE32((unsigned char*)&(*out)[at], value);
}

// One directory table's entries: each key and what it leads to.
typedef std::vector<std::pair<ResourceKey, uint32_t>> TableEntries;

// The section's bytes for resources sorted by SortResources, its first
// byte at sectionRva.
std::string LayOut(const std::vector<Resource>& resources, uint32_t sectionRva)
{
    // The tree: where each type's resources begin, and each type-and-name's.
    std::vector<size_t> types, names;
    for (size_t i = 0; i < resources.size(); i++) {
        bool newType = i == 0 || resources[i].Type != resources[i - 1].Type;
        if (newType)
            types.push_back(i);
        if (newType || resources[i].Name != resources[i - 1].Name)
            names.push_back(i);
    }
    types.push_back(resources.size());
    names.push_back(resources.size());
    auto tableSize = [](size_t entries) { return DIRECTORY_TABLE_SIZE + DIRECTORY_ENTRY_SIZE * (uint32_t)entries; };

    uint32_t at = tableSize(types.size() - 1);
    std::vector<uint32_t> typeTable, nameTable;
    for (size_t k = 0; k + 1 < types.size(); k++) {
        typeTable.push_back(at);
        size_t namesOfType = std::count_if(names.begin(), names.end() - 1,
                                           [&](size_t i) { return i >= types[k] && i < types[k + 1]; });
        at += tableSize(namesOfType);
    }
    for (size_t k = 0; k + 1 < names.size(); k++) {
        nameTable.push_back(at);
        at += tableSize(names[k + 1] - names[k]);
    }
    const uint32_t dataEntries = at;
    at += DATA_ENTRY_SIZE * (uint32_t)resources.size();
    // Each string once, in the order first met.
    std::vector<std::pair<std::u16string, uint32_t>> strings;
    auto addString = [&](const ResourceKey& key) {
        if (key.Name.empty())
            return;
        for (const auto& known : strings)
            if (known.first == key.Name)
                return;
        strings.emplace_back(key.Name, at);
        at += 2 + 2 * (uint32_t)key.Name.size();
    };
    for (size_t k = 0; k + 1 < names.size(); k++) {
        addString(resources[names[k]].Type);
        addString(resources[names[k]].Name);
    }
    std::vector<uint32_t> dataAt;
    for (const Resource& resource : resources) {
        at = AlignUp(at, DATA_ALIGNMENT);
        dataAt.push_back(at);
        at += (uint32_t)resource.Data.size();
    }

    std::string out(at, '\0');
    auto stringAt = [&](const std::u16string& name) {
        for (const auto& known : strings)
            if (known.first == name)
                return known.second;
        return 0u; // every name was placed above
    };
    auto writeTable = [&](uint32_t offset, const TableEntries& entries) {
        uint16_t named = 0;
        for (const auto& entry : entries)
            named += !entry.first.Name.empty();
        Put16(&out, offset + 12, named);
        Put16(&out, offset + 14, (uint16_t)(entries.size() - named));
        uint32_t entry = offset + DIRECTORY_TABLE_SIZE;
        for (const auto& item : entries) {
            const ResourceKey& key = item.first;
            Put32(&out, entry, key.Name.empty() ? key.Id : HIGH_BIT | stringAt(key.Name));
            Put32(&out, entry + 4, item.second);
            entry += DIRECTORY_ENTRY_SIZE;
        }
    };
    TableEntries root;
    size_t nameIndex = 0;
    for (size_t k = 0; k + 1 < types.size(); k++) {
        root.emplace_back(resources[types[k]].Type, HIGH_BIT | typeTable[k]);
        TableEntries ofType;
        for (; names[nameIndex] < types[k + 1]; nameIndex++)
            ofType.emplace_back(resources[names[nameIndex]].Name, HIGH_BIT | nameTable[nameIndex]);
        writeTable(typeTable[k], ofType);
    }
    writeTable(0, root);
    for (size_t k = 0; k + 1 < names.size(); k++) {
        TableEntries languages;
        for (size_t i = names[k]; i < names[k + 1]; i++)
            languages.emplace_back(ResourceNumber(resources[i].Language), dataEntries + DATA_ENTRY_SIZE * (uint32_t)i);
        writeTable(nameTable[k], languages);
    }
    for (size_t i = 0; i < resources.size(); i++) {
        uint32_t entry = dataEntries + DATA_ENTRY_SIZE * (uint32_t)i;
        Put32(&out, entry, sectionRva + dataAt[i]);
        Put32(&out, entry + 4, (uint32_t)resources[i].Data.size());
        Put32(&out, entry + 8, resources[i].CodePage);
        if (!resources[i].Data.empty())
            memcpy(&out[dataAt[i]], resources[i].Data.data(), resources[i].Data.size());
    }
    for (const auto& string : strings) {
        Put16(&out, string.second, (uint16_t)string.first.size());
        for (size_t u = 0; u < string.first.size(); u++)
            Put16(&out, string.second + 2 + 2 * u, (uint16_t)string.first[u]);
    }
    return out;
}

struct Section {
    uint32_t Header; // file offset of its header
    uint32_t VirtualSize, VirtualAddress, RawSize, RawPointer, Characteristics;
};

Section ReadSection(const unsigned char* data, const PeHeaders& headers, uint32_t index)
{
    Section section;
    section.Header = headers.SectionTable + index * PE_SECTION_HEADER_SIZE;
    const unsigned char* header = data + section.Header;
    section.VirtualSize = ReadLE32(header + SECTION_VIRTUAL_SIZE);
    section.VirtualAddress = ReadLE32(header + SECTION_VIRTUAL_ADDRESS);
    section.RawSize = ReadLE32(header + SECTION_RAW_SIZE);
    section.RawPointer = ReadLE32(header + SECTION_RAW_POINTER);
    section.Characteristics = ReadLE32(header + SECTION_CHARACTERISTICS);
    return section;
}

uint32_t DirectoryRva(const unsigned char* data, const PeHeaders& headers, uint32_t index)
{
    return index < headers.DirectoryCount ? ReadLE32(data + headers.Directories + 8 * index) : 0;
}

uint32_t DirectorySize(const unsigned char* data, const PeHeaders& headers, uint32_t index)
{
    return index < headers.DirectoryCount ? ReadLE32(data + headers.Directories + 8 * index + 4) : 0;
}

// The base relocations must not patch the two sections that move: their
// bytes hold no addresses.
bool RelocationsSpare(const std::string& image, const Section& relocations, uint32_t size, uint32_t from,
                      uint32_t to)
{
    const unsigned char* data = (const unsigned char*)image.data();
    uint32_t at = relocations.RawPointer, end = relocations.RawPointer + size;
    while (end - at >= BASE_RELOCATION_BLOCK_HEADER) {
        uint32_t page = ReadLE32(data + at);
        uint32_t blockSize = ReadLE32(data + at + 4);
        if (blockSize < BASE_RELOCATION_BLOCK_HEADER || blockSize > end - at)
            return false;
        if (blockSize > BASE_RELOCATION_BLOCK_HEADER && page + 0x1000 > from && page < to)
            return false;
        at += blockSize;
    }
    return true;
}

} // namespace

ResourceKey ResourceNumber(uint32_t id)
{
    ResourceKey key;
    key.Id = id;
    return key;
}

bool ReadResources(const std::string& image, std::vector<Resource>* resources, std::string* error)
{
    resources->clear();
    if (image.size() > 0xFFFFFFFFu) {
        *error = "the image is 4 GiB or more";
        return false;
    }
    Collected collected = {&image, resources};
    PeResourceSection section;
    int result = WalkPeResources((const unsigned char*)image.data(), (uint32_t)image.size(), &section, Collect,
                                 &collected);
    if (result != PE_OK) {
        *error = DescribePeResult(result);
        return false;
    }
    return true;
}

void SortResources(std::vector<Resource>* resources)
{
    std::stable_sort(resources->begin(), resources->end(), [](const Resource& a, const Resource& b) {
        if (a.Type != b.Type)
            return KeyBefore(a.Type, b.Type);
        if (a.Name != b.Name)
            return KeyBefore(a.Name, b.Name);
        return a.Language < b.Language;
    });
}

bool WriteResources(std::string* image, const std::vector<Resource>& resources, std::string* error)
{
    const unsigned char* data = (const unsigned char*)image->data();
    uint32_t size = image->size() > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)image->size();
    PeHeaders headers;
    PeResourceSection where;
    int result = ReadPeHeaders(data, size, &headers);
    if (result == PE_OK)
        result = WalkPeResources(data, size, &where, nullptr, nullptr);
    if (result != PE_OK) {
        *error = DescribePeResult(result);
        return false;
    }
    if (where.Rva != where.SectionRva) {
        *error = "the resource directory does not begin its section";
        return false;
    }
    PeLayout layout;
    LocatePeLayout(data, size, &layout);
    if (layout.CertificateSize != 0 || layout.ImageEnd != image->size()) {
        *error = "the image is signed or has bytes after it";
        return false;
    }
    std::vector<Resource> sorted = resources;
    SortResources(&sorted);
    for (size_t i = 1; i < sorted.size(); i++) {
        if (sorted[i].Type == sorted[i - 1].Type && sorted[i].Name == sorted[i - 1].Name &&
            sorted[i].Language == sorted[i - 1].Language) {
            *error = "two resources of the same type, name and language";
            return false;
        }
    }

    const Section resourceSection = ReadSection(data, headers, where.Index);
    // The headers that change stay where they are, before every section.
    uint64_t headersEnd = std::max<uint64_t>((uint64_t)headers.SectionTable + PE_SECTION_HEADER_SIZE * headers.SectionCount,
                                             (uint64_t)headers.Directories + 8 * headers.DirectoryCount);
    if (headersEnd > resourceSection.RawPointer || headers.ChecksumOffset + 4 > resourceSection.RawPointer ||
        headers.DirectoryCount <= PE_DIRECTORY_RESOURCE) {
        *error = "the image's headers run into its resource section";
        return false;
    }
    // What follows the resource section, by address and by place in the
    // file: the base relocations alone, or nothing.
    const uint32_t relocationRva = DirectoryRva(data, headers, PE_DIRECTORY_BASE_RELOCATION);
    const uint32_t relocationSize = DirectorySize(data, headers, PE_DIRECTORY_BASE_RELOCATION);
    int relocationIndex = -1;
    for (uint32_t i = 0; i < headers.SectionCount; i++) {
        if (i == where.Index)
            continue;
        Section other = ReadSection(data, headers, i);
        bool after = other.VirtualAddress > resourceSection.VirtualAddress ||
                     (other.RawSize && other.RawPointer >= resourceSection.RawPointer);
        if (!after) {
            if (other.RawSize && (uint64_t)other.RawPointer + other.RawSize > resourceSection.RawPointer) {
                *error = "a section's bytes run into the resource section's";
                return false;
            }
            continue;
        }
        if (relocationIndex >= 0 || relocationSize == 0 || other.VirtualAddress != relocationRva ||
            relocationSize > other.RawSize || other.VirtualAddress < resourceSection.VirtualAddress ||
            other.RawPointer < resourceSection.RawPointer + resourceSection.RawSize) {
            *error = "a section other than the base relocations follows the resource section";
            return false;
        }
        relocationIndex = (int)i;
    }
    Section relocations{};
    uint32_t movedEnd = resourceSection.VirtualAddress +
                        std::max(resourceSection.VirtualSize, resourceSection.RawSize);
    if (relocationIndex >= 0) {
        relocations = ReadSection(data, headers, (uint32_t)relocationIndex);
        uint32_t span = std::max(relocations.VirtualSize, relocations.RawSize);
        movedEnd = relocations.VirtualAddress + span;
        if ((uint64_t)relocations.RawPointer + relocations.RawSize > image->size() ||
            !RelocationsSpare(*image, relocations, relocationSize, resourceSection.VirtualAddress, movedEnd)) {
            *error = "the base relocations patch the resource section, or are damaged";
            return false;
        }
    }
    // No other directory may point where the sections move.
    for (uint32_t i = 0; i < headers.DirectoryCount; i++) {
        if (i == PE_DIRECTORY_RESOURCE || i == PE_DIRECTORY_BASE_RELOCATION || i == PE_DIRECTORY_CERTIFICATE)
            continue;
        uint32_t rva = DirectoryRva(data, headers, i);
        if (DirectorySize(data, headers, i) && rva >= resourceSection.VirtualAddress && rva < movedEnd) {
            *error = "a data directory other than the resources and relocations points into the resource section";
            return false;
        }
    }

    const uint32_t sectionAlignment = ReadLE32(data + headers.OptionalHeader + OPTIONAL_SECTION_ALIGNMENT);
    const uint32_t fileAlignment = ReadLE32(data + headers.OptionalHeader + OPTIONAL_FILE_ALIGNMENT);
    if (sectionAlignment == 0 || fileAlignment == 0 || (sectionAlignment & (sectionAlignment - 1)) ||
        (fileAlignment & (fileAlignment - 1))) {
        *error = "the image's alignments are not powers of two";
        return false;
    }
    std::string section = LayOut(sorted, resourceSection.VirtualAddress);
    uint64_t rawSize = AlignUp((uint32_t)section.size(), fileAlignment);
    if (section.size() > 0x7FFFFFFF || resourceSection.RawPointer + rawSize + relocations.RawSize > 0x7FFFFFFF) {
        *error = "the resources would make the image 2 GiB or more";
        return false;
    }

    std::string out = image->substr(0, resourceSection.RawPointer);
    out += section;
    out.resize(resourceSection.RawPointer + rawSize, '\0');
    unsigned char* header = (unsigned char*)&out[resourceSection.Header];
    WriteLE32(header + SECTION_VIRTUAL_SIZE, (uint32_t)section.size());
    WriteLE32(header + SECTION_RAW_SIZE, (uint32_t)rawSize);
    if (relocationIndex >= 0) {
        uint32_t rva = AlignUp(resourceSection.VirtualAddress + (uint32_t)section.size(), sectionAlignment);
        uint32_t rawPointer = (uint32_t)out.size();
        out += image->substr(relocations.RawPointer, relocations.RawSize);
        header = (unsigned char*)&out[relocations.Header];
        WriteLE32(header + SECTION_VIRTUAL_ADDRESS, rva);
        WriteLE32(header + SECTION_RAW_POINTER, rawPointer);
        WriteLE32((unsigned char*)&out[headers.Directories + 8 * PE_DIRECTORY_BASE_RELOCATION], rva);
    }
    WriteLE32((unsigned char*)&out[headers.Directories + 8 * PE_DIRECTORY_RESOURCE + 4], (uint32_t)section.size());
    // The image's size covers every section; the initialised data grows
    // with the resource section's bytes in the file.
    uint32_t sizeOfImage = 0;
    for (uint32_t i = 0; i < headers.SectionCount; i++) {
        Section any = ReadSection((const unsigned char*)out.data(), headers, i);
        sizeOfImage = std::max(sizeOfImage, any.VirtualAddress + std::max(any.VirtualSize, any.RawSize));
    }
    WriteLE32((unsigned char*)&out[headers.OptionalHeader + OPTIONAL_SIZE_OF_IMAGE],
              AlignUp(sizeOfImage, sectionAlignment));
    if (resourceSection.Characteristics & SECTION_INITIALIZED_DATA) {
        unsigned char* initialized = (unsigned char*)&out[headers.OptionalHeader + OPTIONAL_SIZE_OF_INITIALIZED_DATA];
        WriteLE32(initialized, ReadLE32(initialized) - resourceSection.RawSize + (uint32_t)rawSize);
    }
    PeChecksum checksum;
    PeChecksumBegin(&checksum, headers.ChecksumOffset);
    PeChecksumAdd(&checksum, (const unsigned char*)out.data(), out.size());
    WriteLE32((unsigned char*)&out[headers.ChecksumOffset], PeChecksumEnd(&checksum));
    *image = std::move(out);
    return true;
}
