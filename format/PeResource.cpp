#include "format/PeResource.h"

#include "format/ByteOrder.h"
#include "format/PackageFormat.h"
#include "format/UpperAscii.h"

namespace {

enum {
    DOS_HEADER_SIZE = 64,
    DOS_LFANEW_OFFSET = 0x3C,
    COFF_HEADER_SIZE = 20,
    OPTIONAL_MAGIC_PE32 = 0x10B,
    OPTIONAL_MAGIC_PE32_PLUS = 0x20B,
    OPTIONAL_CHECKSUM = 64, // the same offset in both kinds of optional header
    RESOURCE_DIRECTORY_SIZE = 16,
    RESOURCE_ENTRY_SIZE = 8,
    RESOURCE_DATA_ENTRY_SIZE = 16
};

// In a resource directory entry this bit marks the first field as the offset of a name string
// rather than an id, and the second as the offset of a subdirectory rather than of a data entry.
// The other 31 bits are an offset from the resource root.
const uint32_t HIGH_BIT = 0x80000000u;

// A view of the caller's bytes, which it does not own. Has needs only data and size, so it can be
// used before the section fields are known.
struct Image {
    const unsigned char* data;
    uint32_t size;
    uint32_t sectionTable;
    uint32_t sectionCount;
};

// Written with a subtraction because offset + length could wrap around in 32 bits: offset
// 0xFFFFFFF0 with length 0x20 would add up to 0x10 and seem to fit.
bool Has(const Image& image, uint32_t offset, uint32_t length)
{
    return offset <= image.size && length <= image.size - offset;
}

// File offset of an RVA through the section table; false when no section holds it.
bool FileOffsetOfRva(const Image& image, uint32_t rva, uint32_t* offset)
{
    for (uint32_t i = 0; i < image.sectionCount; i++) {
        const unsigned char* section = image.data + image.sectionTable + i * PE_SECTION_HEADER_SIZE;
        uint32_t virtualSize = ReadLE32(section + 8);
        uint32_t virtualAddress = ReadLE32(section + 12);
        uint32_t rawSize = ReadLE32(section + 16);
        uint32_t rawPointer = ReadLE32(section + 20);
        uint32_t span = virtualSize > rawSize ? virtualSize : rawSize;
        if (rva >= virtualAddress && rva - virtualAddress < span) {
            uint32_t delta = rva - virtualAddress;
            if (delta >= rawSize)
                return false; // in the section's uninitialised tail: not in the file
            *offset = rawPointer + delta;
            return true;
        }
    }
    return false;
}

// A resource name is a 16-bit count of UTF-16 units followed by the units, with no terminator. A
// name that runs past the bytes given counts as unequal and is not reported as an error.
bool NameEquals(const Image& image, uint32_t stringOffset, const char* name)
{
    if (!Has(image, stringOffset, 2))
        return false;
    uint32_t length = ReadLE16(image.data + stringOffset);
    if (!Has(image, stringOffset + 2, length * 2))
        return false;
    return Utf16EqualsAsciiIgnoringCase(image.data + stringOffset + 2, length, name);
}

// Finds in the resource directory at directoryOffset the entry with the given
// integer id, or (id < 0) with the given name, or (both absent) the first
// entry. Returns the entry's OffsetToData, or -1 with *result set.
int64_t FindEntry(const Image& image, uint32_t root, uint32_t rootLimit, uint32_t directoryOffset, int id,
                  const char* name, int* result)
{
    if (!Has(image, directoryOffset, RESOURCE_DIRECTORY_SIZE) || directoryOffset >= rootLimit) {
        *result = PE_BAD_RESOURCES;
        return -1;
    }
    uint32_t named = ReadLE16(image.data + directoryOffset + 12);
    uint32_t numbered = ReadLE16(image.data + directoryOffset + 14);
    uint32_t entries = directoryOffset + RESOURCE_DIRECTORY_SIZE;
    // Both counts are 16-bit, so the product stays below 2^20 and cannot wrap. Once the whole
    // table is known to fit, the loop reads entries without further checks.
    if (!Has(image, entries, (named + numbered) * RESOURCE_ENTRY_SIZE)) {
        *result = PE_TRUNCATED;
        return -1;
    }
    // Entries with names come first in a directory, then those with ids, so one loop over the sum
    // covers both kinds.
    for (uint32_t i = 0; i < named + numbered; i++) {
        const unsigned char* entry = image.data + entries + i * RESOURCE_ENTRY_SIZE;
        uint32_t entryName = ReadLE32(entry);
        uint32_t target = ReadLE32(entry + 4);
        bool isString = (entryName & HIGH_BIT) != 0;
        bool match;
        if (name)
            match = isString && NameEquals(image, root + (entryName & ~HIGH_BIT), name);
        else if (id >= 0)
            match = !isString && entryName == (uint32_t)id;
        else
            match = true;
        // The 32-bit target is widened to 64 bits, so even one with the high bit set stays
        // positive and cannot be mistaken for the -1 of a failure.
        if (match)
            return target;
    }
    *result = PE_NO_DESCRIPTOR;
    return -1;
}

} // namespace

int ReadPeHeaders(const unsigned char* data, uint32_t size, PeHeaders* headers)
{
    Image image = {data, size, 0, 0};
    if (!Has(image, 0, DOS_HEADER_SIZE) || data[0] != 'M' || data[1] != 'Z')
        return PE_NOT_PE;
    uint32_t peOffset = ReadLE32(data + DOS_LFANEW_OFFSET);
    if (!Has(image, peOffset, 4 + COFF_HEADER_SIZE))
        return PE_TRUNCATED;
    if (data[peOffset] != 'P' || data[peOffset + 1] != 'E' || data[peOffset + 2] || data[peOffset + 3])
        return PE_NOT_PE;
    uint32_t coff = peOffset + 4;
    uint32_t sectionCount = ReadLE16(data + coff + 2);
    uint32_t optionalSize = ReadLE16(data + coff + 16);
    uint32_t optional = coff + COFF_HEADER_SIZE;
    if (!Has(image, optional, optionalSize) || optionalSize < 2)
        return PE_TRUNCATED;

    uint16_t magic = ReadLE16(data + optional);
    uint32_t countOffset, directories;
    if (magic == OPTIONAL_MAGIC_PE32) {
        countOffset = 92;
        directories = 96;
    } else if (magic == OPTIONAL_MAGIC_PE32_PLUS) {
        countOffset = 108;
        directories = 112;
    } else {
        return PE_NOT_PE;
    }
    if (optionalSize < directories)
        return PE_TRUNCATED;
    uint32_t directoryCount = ReadLE32(data + optional + countOffset);
    if (directoryCount > (optionalSize - directories) / 8)
        directoryCount = (optionalSize - directories) / 8;

    uint32_t sectionTable = optional + optionalSize;
    if (!Has(image, sectionTable, sectionCount * PE_SECTION_HEADER_SIZE))
        return PE_TRUNCATED;
    headers->OptionalHeader = optional;
    headers->SectionTable = sectionTable;
    headers->SectionCount = sectionCount;
    headers->Directories = optional + directories;
    headers->DirectoryCount = directoryCount;
    headers->SizeOfHeaders = ReadLE32(data + optional + 60);
    headers->ChecksumOffset = optional + OPTIONAL_CHECKSUM;
    headers->Machine = ReadLE16(data + coff);
    return PE_OK;
}

namespace {

Image ImageOf(const unsigned char* data, uint32_t size, const PeHeaders& headers)
{
    Image image = {data, size, headers.SectionTable, headers.SectionCount};
    return image;
}

// The data of the resource of the given type id and name (NULL: the first
// of the type), in its first language.
int FindResourceData(const Image& image, const PeHeaders& headers, int typeId, const char* name, uint32_t* offset,
                     uint32_t* size)
{
    if (headers.DirectoryCount <= PE_DIRECTORY_RESOURCE)
        return PE_NO_RESOURCES;
    const unsigned char* resourceDirectory = image.data + headers.Directories + PE_DIRECTORY_RESOURCE * 8;
    uint32_t resourceRva = ReadLE32(resourceDirectory);
    uint32_t resourceSize = ReadLE32(resourceDirectory + 4);
    if (resourceRva == 0 || resourceSize == 0)
        return PE_NO_RESOURCES;
    uint32_t root;
    if (!FileOffsetOfRva(image, resourceRva, &root))
        return PE_BAD_RESOURCES;
    uint32_t rootLimit = root + resourceSize < root ? 0xFFFFFFFFu : root + resourceSize;

    int result = PE_OK;
    int64_t typeEntry = FindEntry(image, root, rootLimit, root, typeId, nullptr, &result);
    if (typeEntry < 0)
        return result;
    if (!(typeEntry & HIGH_BIT))
        return PE_BAD_RESOURCES;
    uint32_t nameDirectory = root + ((uint32_t)typeEntry & ~HIGH_BIT);
    int64_t nameEntry = FindEntry(image, root, rootLimit, nameDirectory, -1, name, &result);
    if (nameEntry < 0)
        return result;
    if (!(nameEntry & HIGH_BIT))
        return PE_BAD_RESOURCES;
    uint32_t languageDirectory = root + ((uint32_t)nameEntry & ~HIGH_BIT);
    int64_t languageEntry = FindEntry(image, root, rootLimit, languageDirectory, -1, nullptr, &result);
    if (languageEntry < 0)
        return result;
    if (languageEntry & HIGH_BIT)
        return PE_BAD_RESOURCES;

    uint32_t dataEntry = root + (uint32_t)languageEntry;
    if (!Has(image, dataEntry, RESOURCE_DATA_ENTRY_SIZE))
        return PE_TRUNCATED;
    uint32_t dataRva = ReadLE32(image.data + dataEntry);
    uint32_t dataSize = ReadLE32(image.data + dataEntry + 4);
    uint32_t dataOffset;
    if (!FileOffsetOfRva(image, dataRva, &dataOffset))
        return PE_BAD_RESOURCES;
    if (!Has(image, dataOffset, dataSize))
        return PE_TRUNCATED;
    *offset = dataOffset;
    *size = dataSize;
    return PE_OK;
}

} // namespace

int LocatePeLayout(const unsigned char* data, uint32_t size, PeLayout* layout)
{
    PeLayout empty = {0, 0, 0, 0, 0, 0, 0, 0};
    *layout = empty;
    PeHeaders headers;
    int result = ReadPeHeaders(data, size, &headers);
    if (result != PE_OK)
        return result;
    const Image image = ImageOf(data, size, headers);
    layout->ChecksumOffset = headers.ChecksumOffset;
    layout->Machine = headers.Machine;

    uint32_t imageEnd = headers.SizeOfHeaders;
    for (uint32_t i = 0; i < image.sectionCount; i++) {
        const unsigned char* section = data + image.sectionTable + i * PE_SECTION_HEADER_SIZE;
        uint32_t rawSize = ReadLE32(section + 16);
        uint32_t rawPointer = ReadLE32(section + 20);
        if (rawSize && rawPointer + (uint64_t)rawSize > imageEnd)
            imageEnd = (uint32_t)(rawPointer + (uint64_t)rawSize > 0xFFFFFFFFu ? 0xFFFFFFFFu : rawPointer + rawSize);
    }
    layout->ImageEnd = imageEnd;

    layout->ImageEndWithCertificate = imageEnd;
    if (headers.DirectoryCount > PE_DIRECTORY_CERTIFICATE) {
        // The certificate table's entry holds a file offset, not an RVA.
        const unsigned char* certificate = data + headers.Directories + PE_DIRECTORY_CERTIFICATE * 8;
        layout->CertificateOffset = ReadLE32(certificate);
        layout->CertificateSize = ReadLE32(certificate + 4);
        uint64_t certificateEnd = (uint64_t)layout->CertificateOffset + layout->CertificateSize;
        if (layout->CertificateSize && certificateEnd > imageEnd)
            layout->ImageEndWithCertificate = certificateEnd > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)certificateEnd;
    }

    return FindResourceData(image, headers, DESCRIPTOR_RESOURCE_TYPE, DESCRIPTOR_RESOURCE_NAME,
                            &layout->DescriptorOffset, &layout->DescriptorSize);
}

int LocatePeResource(const unsigned char* data, uint32_t size, int typeId, const char* name, uint32_t* offset,
                     uint32_t* resourceSize)
{
    PeHeaders headers;
    int result = ReadPeHeaders(data, size, &headers);
    if (result != PE_OK)
        return result;
    return FindResourceData(ImageOf(data, size, headers), headers, typeId, name, offset, resourceSize);
}

namespace {

// The three levels of a resource directory: type, name, language.
enum { LEVEL_TYPE = 0, LEVEL_NAME = 1, LEVEL_LANGUAGE = 2, LEVEL_COUNT = 3 };

struct Walk {
    const unsigned char* data;
    uint32_t size;
    uint32_t root, limit; // the directory's bytes: [root, limit)
    uint32_t entryBudget; // entries that the directory's bytes can hold
    uint32_t entriesSeen;
    PeResourceSection* section;
    PeResourceVisitor visit;
    void* context;
    uint32_t ancestors[LEVEL_COUNT];
    PeResourceItem item;
};

bool Within(const Walk& walk, uint32_t offset, uint32_t length)
{
    return offset >= walk.root && offset <= walk.limit && length <= walk.limit - offset;
}

int VisitData(Walk* walk, uint32_t dataEntry)
{
    if (!Within(*walk, dataEntry, RESOURCE_DATA_ENTRY_SIZE))
        return PE_RESOURCE_OUTSIDE;
    const unsigned char* entry = walk->data + dataEntry;
    uint32_t rva = ReadLE32(entry);
    uint32_t size = ReadLE32(entry + 4);
    const PeResourceSection& section = *walk->section;
    // Data of no bytes may end the section.
    bool inSection = rva >= section.SectionRva && rva - section.SectionRva <= section.SectionRawSize;
    if (!inSection || size > section.SectionRawSize - (rva - section.SectionRva)) {
        uint64_t offset = (uint64_t)section.SectionFileOffset + (rva - section.SectionRva);
        return inSection && offset + size > walk->size ? PE_RESOURCE_PAST_FILE : PE_RESOURCE_OUTSIDE;
    }
    walk->item.DataOffset = section.SectionFileOffset + (rva - section.SectionRva);
    walk->item.DataSize = size;
    walk->item.CodePage = ReadLE32(entry + 8);
    walk->section->Count++;
    if (walk->visit)
        walk->visit(walk->context, &walk->item);
    return PE_OK;
}

int WalkDirectory(Walk* walk, uint32_t level, uint32_t directory)
{
    if (!Within(*walk, directory, RESOURCE_DIRECTORY_SIZE))
        return PE_RESOURCE_OUTSIDE;
    for (uint32_t i = 0; i < level; i++)
        if (walk->ancestors[i] == directory)
            return PE_RESOURCE_LOOP;
    walk->ancestors[level] = directory;
    uint32_t named = ReadLE16(walk->data + directory + 12);
    uint32_t numbered = ReadLE16(walk->data + directory + 14);
    uint32_t entries = directory + RESOURCE_DIRECTORY_SIZE;
    if (!Within(*walk, entries, (named + numbered) * RESOURCE_ENTRY_SIZE))
        return PE_RESOURCE_OUTSIDE;
    // A tree of distinct tables holds no more entries than its bytes do; a
    // table reached from two places would be walked twice, and a few such
    // would make the walk take for ever.
    walk->entriesSeen += named + numbered;
    if (walk->entriesSeen > walk->entryBudget)
        return PE_RESOURCE_LOOP;
    uint32_t previousId = 0;
    for (uint32_t i = 0; i < named + numbered; i++) {
        const unsigned char* entry = walk->data + entries + i * RESOURCE_ENTRY_SIZE;
        uint32_t entryName = ReadLE32(entry);
        uint32_t target = ReadLE32(entry + 4);
        bool isString = (entryName & HIGH_BIT) != 0;
        if (isString != (i < named) || (isString && level == LEVEL_LANGUAGE))
            return PE_RESOURCE_LEVELS;
        PeResourceId id = {entryName, nullptr, 0};
        if (isString) {
            uint32_t at = walk->root + (entryName & ~HIGH_BIT);
            if (!Within(*walk, at, 2) || !Within(*walk, at + 2, 2u * ReadLE16(walk->data + at)))
                return PE_RESOURCE_OUTSIDE;
            id.Id = 0;
            id.NameUnits = ReadLE16(walk->data + at);
            id.Name = walk->data + at + 2;
        } else {
            if (i > named && entryName <= previousId)
                return PE_RESOURCE_ORDER;
            previousId = entryName;
        }
        bool isDirectory = (target & HIGH_BIT) != 0;
        if (isDirectory != (level < LEVEL_LANGUAGE)) {
            // A language entry that leads to a table is a way back up.
            uint32_t to = walk->root + (target & ~HIGH_BIT);
            for (uint32_t k = 0; isDirectory && k <= level; k++)
                if (walk->ancestors[k] == to)
                    return PE_RESOURCE_LOOP;
            return PE_RESOURCE_LEVELS;
        }
        int result;
        if (level == LEVEL_TYPE) {
            walk->item.Type = id;
            result = WalkDirectory(walk, LEVEL_NAME, walk->root + (target & ~HIGH_BIT));
        } else if (level == LEVEL_NAME) {
            walk->item.Name = id;
            result = WalkDirectory(walk, LEVEL_LANGUAGE, walk->root + (target & ~HIGH_BIT));
        } else {
            walk->item.Language = entryName;
            result = VisitData(walk, walk->root + target);
        }
        if (result != PE_OK)
            return result;
    }
    return PE_OK;
}

} // namespace

int WalkPeResources(const unsigned char* data, uint32_t size, PeResourceSection* section, PeResourceVisitor visit,
                    void* context)
{
    PeResourceSection empty = {0, 0, 0, 0, 0, 0, 0, 0};
    *section = empty;
    PeHeaders headers;
    int result = ReadPeHeaders(data, size, &headers);
    if (result != PE_OK)
        return result;
    if (headers.DirectoryCount <= PE_DIRECTORY_RESOURCE)
        return PE_NO_RESOURCES;
    uint32_t rva = ReadLE32(data + headers.Directories + PE_DIRECTORY_RESOURCE * 8);
    uint32_t directorySize = ReadLE32(data + headers.Directories + PE_DIRECTORY_RESOURCE * 8 + 4);
    if (rva == 0 || directorySize == 0)
        return PE_NO_RESOURCES;
    uint32_t index = 0;
    for (; index < headers.SectionCount; index++) {
        const unsigned char* header = data + headers.SectionTable + index * PE_SECTION_HEADER_SIZE;
        uint32_t virtualSize = ReadLE32(header + 8);
        uint32_t virtualAddress = ReadLE32(header + 12);
        uint32_t rawSize = ReadLE32(header + 16);
        uint32_t span = virtualSize > rawSize ? virtualSize : rawSize;
        if (rva >= virtualAddress && rva - virtualAddress < span) {
            section->Index = index;
            section->SectionRva = virtualAddress;
            section->SectionRawSize = rawSize;
            section->SectionFileOffset = ReadLE32(header + 20);
            break;
        }
    }
    if (index == headers.SectionCount)
        return PE_RESOURCE_OUTSIDE;
    if ((uint64_t)section->SectionFileOffset + section->SectionRawSize > size)
        return PE_RESOURCE_PAST_FILE;
    uint32_t delta = rva - section->SectionRva;
    if (delta >= section->SectionRawSize || directorySize > section->SectionRawSize - delta)
        return PE_RESOURCE_OUTSIDE;
    section->Rva = rva;
    section->FileOffset = section->SectionFileOffset + delta;
    section->DirectorySize = directorySize;

    Walk walk;
    walk.data = data;
    walk.size = size;
    walk.root = section->FileOffset;
    walk.limit = section->FileOffset + directorySize;
    walk.entryBudget = directorySize / RESOURCE_ENTRY_SIZE;
    walk.entriesSeen = 0;
    walk.section = section;
    walk.visit = visit;
    walk.context = context;
    PeResourceItem none = {{0, nullptr, 0}, {0, nullptr, 0}, 0, 0, 0, 0};
    walk.item = none;
    return WalkDirectory(&walk, LEVEL_TYPE, walk.root);
}

// The lengths must agree as well as the letters: text may not end before count units are compared,
// nor go on after them. Three units do not equal "AB", so count must leave out a terminating zero
// unit.
bool Utf16EqualsAsciiIgnoringCase(const unsigned char* units, uint32_t count, const char* text)
{
    uint32_t i = 0;
    for (; i < count; i++) {
        uint16_t unit = ReadLE16(units + 2 * i);
        char expected = text[i];
        if (expected == 0)
            return false;
        // The cast keeps a char above 0x7F from becoming negative where char is signed.
        if (UpperAscii(unit) != UpperAscii((unsigned char)expected))
            return false;
    }
    return text[i] == 0;
}

const char* DescribePeResult(int result)
{
    switch (result) {
    case PE_OK:
        return "ok";
    case PE_NOT_PE:
        return "not a Windows executable";
    case PE_TRUNCATED:
        return "the executable's headers or resources are cut short";
    case PE_NO_RESOURCES:
        return "the executable has no resources";
    case PE_NO_DESCRIPTOR:
        return "the executable has no package descriptor resource (type 1024, MYRESOURCE)";
    case PE_BAD_RESOURCES:
        return "the executable's resource directory is damaged";
    case PE_RESOURCE_OUTSIDE:
        return "the resource directory points outside its bytes or its section";
    case PE_RESOURCE_LOOP:
        return "the resource directory leads back into itself";
    case PE_RESOURCE_LEVELS:
        return "the resource directory is not three levels of types, names and languages";
    case PE_RESOURCE_ORDER:
        return "the resource directory's entries are out of order or given twice";
    case PE_RESOURCE_PAST_FILE:
        return "a resource runs past the end of the file";
    default:
        return "unknown error";
    }
}

const char* PeArchName(uint16_t machine)
{
    switch (machine) {
    case PE_MACHINE_I386:
        return "x86";
    case PE_MACHINE_AMD64:
        return "x64";
    default:
        return nullptr;
    }
}
