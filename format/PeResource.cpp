/*
 * Reads a PE file's headers from a block of memory and walks its resource directory to the bytes
 * of one resource. ReadHeaders checks the headers and the section table against the size given and
 * fills a Headers value, on which the later steps rely. FindResourceData then goes down three
 * directory levels, type, name and language, and turns the RVA found there into a file offset
 * through the section table. LocatePeLayout also works out where the image and its certificate
 * table end. Offsets taken from the file are tested with Has before the bytes behind them are
 * read.
 */
#include "format/PeResource.h"

#include "format/ByteOrder.h"
#include "format/CaseFold.h"
#include "format/PackageFormat.h"

namespace {

enum {
    DOS_HEADER_SIZE = 64,
    DOS_LFANEW_OFFSET = 0x3C,
    COFF_HEADER_SIZE = 20,
    SECTION_HEADER_SIZE = 40,
    OPTIONAL_MAGIC_PE32 = 0x10B,
    OPTIONAL_MAGIC_PE32_PLUS = 0x20B,
    OPTIONAL_CHECKSUM = 64, // the same offset in both kinds of optional header
    DIRECTORY_RESOURCE = 2,
    DIRECTORY_CERTIFICATE = 4,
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
        const unsigned char* section = image.data + image.sectionTable + i * SECTION_HEADER_SIZE;
        uint32_t virtualSize = ReadLE32(section + 8);
        uint32_t virtualAddress = ReadLE32(section + 12);
        uint32_t rawSize = ReadLE32(section + 16);
        uint32_t rawPointer = ReadLE32(section + 20);
        // The larger size is taken because either may exceed the other: raw data is padded to the
        // file alignment, and a section can be larger in memory than in the file.
        uint32_t span = virtualSize > rawSize ? virtualSize : rawSize;
        if (rva >= virtualAddress && rva - virtualAddress < span) {
            uint32_t delta = rva - virtualAddress;
            // With a virtual size of 0x3000 and a raw size of 0x1000, a delta of 0x1800 lies in
            // the section but has no bytes in the file.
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

namespace {

// What the headers say, once checked against the bytes given.
struct Headers {
    Image image;
    uint32_t directories;    // file offset of the data directories
    uint32_t directoryCount; // as many as the optional header really holds
    uint32_t sizeOfHeaders;
    uint32_t checksumOffset;
    uint16_t machine;
};

// Fills headers only when it returns PE_OK. Each check covers the reads that follow it, so the
// order matters: DOS header, PE signature with COFF header, optional header, then section table.
int ReadHeaders(const unsigned char* data, uint32_t size, Headers* headers)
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
    image.sectionCount = ReadLE16(data + coff + 2);
    uint32_t optionalSize = ReadLE16(data + coff + 16);
    uint32_t optional = coff + COFF_HEADER_SIZE;
    // At least two bytes are needed for the magic, which decides where the other fields lie.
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
    // Past this check the fixed part of the optional header is present, and with it the directory
    // count and the checksum field.
    if (optionalSize < directories)
        return PE_TRUNCATED;
    uint32_t directoryCount = ReadLE32(data + optional + countOffset);
    // The count in the file is cut down to what the header has room for. A PE32 optional header of
    // 224 bytes holds (224 - 96) / 8 = 16 directories, however many it claims.
    if (directoryCount > (optionalSize - directories) / 8)
        directoryCount = (optionalSize - directories) / 8;

    // The table follows the optional header at its declared size, not at the end of the data
    // directories, as the two may differ.
    image.sectionTable = optional + optionalSize;
    if (!Has(image, image.sectionTable, image.sectionCount * SECTION_HEADER_SIZE))
        return PE_TRUNCATED;
    headers->image = image;
    headers->directories = optional + directories;
    headers->directoryCount = directoryCount;
    headers->sizeOfHeaders = optionalSize >= 64 ? ReadLE32(data + optional + 60) : 0;
    headers->checksumOffset = optional + OPTIONAL_CHECKSUM;
    headers->machine = ReadLE16(data + coff);
    return PE_OK;
}

// The data of the resource of the given type id and name (NULL: the first
// of the type), in its first language.
int FindResourceData(const Headers& headers, int typeId, const char* name, uint32_t* offset, uint32_t* size)
{
    const Image& image = headers.image;
    // The resource directory has index 2, so at least three entries must be present before it may
    // be read.
    if (headers.directoryCount <= DIRECTORY_RESOURCE)
        return PE_NO_RESOURCES;
    const unsigned char* resourceDirectory = image.data + headers.directories + DIRECTORY_RESOURCE * 8;
    uint32_t resourceRva = ReadLE32(resourceDirectory);
    uint32_t resourceSize = ReadLE32(resourceDirectory + 4);
    if (resourceRva == 0 || resourceSize == 0)
        return PE_NO_RESOURCES;
    uint32_t root;
    if (!FileOffsetOfRva(image, resourceRva, &root))
        return PE_BAD_RESOURCES;
    // The limit stops at the largest 32-bit value when the sum wraps; a wrapped limit would lie
    // below the root and reject every directory.
    uint32_t rootLimit = root + resourceSize < root ? 0xFFFFFFFFu : root + resourceSize;

    int result = PE_OK;
    int64_t typeEntry = FindEntry(image, root, rootLimit, root, typeId, nullptr, &result);
    if (typeEntry < 0)
        return result;
    // The entries for type and name must lead to a further directory; the one for the language
    // must lead to a data entry, so there the test is the other way round.
    if (!(typeEntry & HIGH_BIT))
        return PE_BAD_RESOURCES;
    uint32_t nameDirectory = root + ((uint32_t)typeEntry & ~HIGH_BIT);
    // With a name the id is not looked at; with NULL the id of -1 makes FindEntry take the first
    // entry.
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

    // The data entry's own position is an offset from the resource root, but the address stored in
    // it is an RVA, so that one has to go through the section table again.
    uint32_t dataEntry = root + (uint32_t)languageEntry;
    if (!Has(image, dataEntry, RESOURCE_DATA_ENTRY_SIZE))
        return PE_TRUNCATED;
    uint32_t dataRva = ReadLE32(image.data + dataEntry);
    uint32_t dataSize = ReadLE32(image.data + dataEntry + 4);
    uint32_t dataOffset;
    if (!FileOffsetOfRva(image, dataRva, &dataOffset))
        return PE_BAD_RESOURCES;
    // The outputs are written only after this last check, so a failed search leaves the caller's
    // offset and size as they were.
    if (!Has(image, dataOffset, dataSize))
        return PE_TRUNCATED;
    *offset = dataOffset;
    *size = dataSize;
    return PE_OK;
}

} // namespace

int LocatePeLayout(const unsigned char* data, uint32_t size, PeLayout* layout)
{
    // Everything starts at zero, so after a failure in the headers the layout holds no leftover
    // values, and a missing descriptor shows as offset and size 0.
    PeLayout empty = {0, 0, 0, 0, 0, 0, 0, 0};
    *layout = empty;
    Headers headers;
    int result = ReadHeaders(data, size, &headers);
    if (result != PE_OK)
        return result;
    const Image& image = headers.image;
    layout->ChecksumOffset = headers.checksumOffset;
    layout->Machine = headers.machine;

    // Starting from the headers' size gives an end even for an image without sections. The
    // sections may come in any order, since the largest end wins.
    uint32_t imageEnd = headers.sizeOfHeaders;
    for (uint32_t i = 0; i < image.sectionCount; i++) {
        const unsigned char* section = data + image.sectionTable + i * SECTION_HEADER_SIZE;
        uint32_t rawSize = ReadLE32(section + 16);
        uint32_t rawPointer = ReadLE32(section + 20);
        // A section without raw data takes no room in the file, so its pointer is ignored. The sum
        // is made in 64 bits and held at 0xFFFFFFFF; raw data of 0x200 bytes at 0x400 ends at
        // 0x600.
        if (rawSize && rawPointer + (uint64_t)rawSize > imageEnd)
            imageEnd = (uint32_t)(rawPointer + (uint64_t)rawSize > 0xFFFFFFFFu ? 0xFFFFFFFFu : rawPointer + rawSize);
    }
    layout->ImageEnd = imageEnd;

    layout->ImageEndWithCertificate = imageEnd;
    if (headers.directoryCount > DIRECTORY_CERTIFICATE) {
        // The certificate table's entry holds a file offset, not an RVA.
        const unsigned char* certificate = data + headers.directories + DIRECTORY_CERTIFICATE * 8;
        layout->CertificateOffset = ReadLE32(certificate);
        layout->CertificateSize = ReadLE32(certificate + 4);
        // Both fields come straight from the file and are not compared with its size, so a caller
        // holding the whole file has to do that itself. The sum needs 64 bits so as not to wrap.
        uint64_t certificateEnd = (uint64_t)layout->CertificateOffset + layout->CertificateSize;
        if (layout->CertificateSize && certificateEnd > imageEnd)
            layout->ImageEndWithCertificate = certificateEnd > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)certificateEnd;
    }

    // The search comes last because its result is the return value: the fields set above stay
    // valid when there is no descriptor.
    return FindResourceData(headers, DESCRIPTOR_RESOURCE_TYPE, DESCRIPTOR_RESOURCE_NAME, &layout->DescriptorOffset,
                            &layout->DescriptorSize);
}

// The outputs are set only on PE_OK. A negative typeId matches the first type in the directory,
// whatever it is, because FindEntry reads a negative id as no id.
int LocatePeResource(const unsigned char* data, uint32_t size, int typeId, const char* name, uint32_t* offset,
                     uint32_t* resourceSize)
{
    Headers headers;
    int result = ReadHeaders(data, size, &headers);
    if (result != PE_OK)
        return result;
    return FindResourceData(headers, typeId, name, offset, resourceSize);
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

// Returns string literals, which the caller must not free; an unknown code gives a text too, never
// NULL.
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
