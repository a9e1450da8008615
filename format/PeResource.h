// Finds, in a 32-bit or 64-bit PE file held in memory, the package descriptor
// resource (type 1024, name "MYRESOURCE") and where the executable image ends.
//
// The builder patches the descriptor in place at DescriptorOffset and appends
// the segments at ImageEnd; the inspector reads both back. The walk follows
// the resource directory (type, name, language) through the section table, so
// it needs only the file's first bytes up to the end of its resource section.
//
// WalkPeResources reads the whole directory for those who check or rebuild
// it (sfxpack test, the resource writer), by stricter rules than the
// locator's: the locator takes what Windows would find, the walk refuses
// what no linker writes.
#pragma once
#include <stdint.h>

enum {
    PE_OK = 0,
    PE_NOT_PE = -1,          // no MZ or PE signature, or an unknown optional header
    PE_TRUNCATED = -2,       // a header, table or resource lies past the bytes given
    PE_NO_RESOURCES = -3,    // the image has no resource directory
    PE_NO_DESCRIPTOR = -4,   // no resource of type 1024 named MYRESOURCE
    PE_BAD_RESOURCES = -5,   // the resource directory points outside its section
    // The walk's own, stricter findings:
    PE_RESOURCE_OUTSIDE = -6,  // a directory, name or data entry lies outside the directory's bytes,
                               // or a resource's data outside the resource section
    PE_RESOURCE_LOOP = -7,     // a directory leads back to itself or is reached twice
    PE_RESOURCE_LEVELS = -8,   // not three levels of type, name and language, each entry of its kind
    PE_RESOURCE_ORDER = -9,    // entries out of the order Windows' binary search needs, or twice
    PE_RESOURCE_PAST_FILE = -10 // a resource's data, or the resource section, runs past the file's end
};

struct PeLayout {
    uint32_t DescriptorOffset;  // file offset of the resource's data
    uint32_t DescriptorSize;    // its size as the directory gives it
    uint32_t ImageEnd;          // end of the last section's raw data (or of the headers)
    uint32_t CertificateOffset; // the certificate table, when the file is signed; else 0
    uint32_t CertificateSize;
    uint32_t ImageEndWithCertificate; // ImageEnd, or the certificate table's end when it lies beyond
    uint32_t ChecksumOffset;          // file offset of the optional header's CheckSum (PeChecksum.h)
    uint16_t Machine;                 // the COFF header's machine: PE_MACHINE_I386, PE_MACHINE_AMD64, ...
};

// The machines of the two stubs, as the COFF header names them.
enum { PE_MACHINE_I386 = 0x14C, PE_MACHINE_AMD64 = 0x8664 };

// The architecture of a machine as sfxpack's --arch names it: "x86" for
// PE_MACHINE_I386, "x64" for PE_MACHINE_AMD64, NULL for any other.
const char* PeArchName(uint16_t machine);

// data/size: the file's bytes from offset 0 (the whole file, or a prefix long
// enough to hold its headers and resources). ImageEnd and the certificate
// fields are filled in from the headers even when the descriptor is not
// found (PE_NO_RESOURCES, PE_NO_DESCRIPTOR, PE_BAD_RESOURCES, and
// PE_TRUNCATED past the section table), and so are ChecksumOffset and
// Machine.
int LocatePeLayout(const unsigned char* data, uint32_t size, PeLayout* layout);

// Finds the resource of integer type typeId and string name (NULL: the
// first of that type), in its first language: its file offset and size.
int LocatePeResource(const unsigned char* data, uint32_t size, int typeId, const char* name, uint32_t* offset,
                     uint32_t* resourceSize);

// What the headers of a PE image say, checked against the bytes given: the
// places of the tables, for those that read or rewrite them.
struct PeHeaders {
    uint32_t OptionalHeader;  // file offset of the optional header
    uint32_t SectionTable;    // file offset of the first section header
    uint32_t SectionCount;
    uint32_t Directories;     // file offset of the data directories
    uint32_t DirectoryCount;  // as many as the optional header really holds
    uint32_t SizeOfHeaders;
    uint32_t ChecksumOffset;
    uint16_t Machine;
};

enum {
    PE_SECTION_HEADER_SIZE = 40,
    PE_DIRECTORY_RESOURCE = 2,
    PE_DIRECTORY_CERTIFICATE = 4,
    PE_DIRECTORY_BASE_RELOCATION = 5
};

int ReadPeHeaders(const unsigned char* data, uint32_t size, PeHeaders* headers);

// A resource's type or name: an integer id, or (Name not NULL) a string of
// NameUnits little-endian UTF-16 units.
struct PeResourceId {
    uint32_t Id;
    const unsigned char* Name;
    uint32_t NameUnits;
};

struct PeResourceItem {
    PeResourceId Type, Name;
    uint32_t Language;
    uint32_t DataOffset, DataSize; // DataOffset: in the file
    uint32_t CodePage;
};

// Where the resource directory lies: the section that holds it (its index
// in the section table) and the directory's own bytes, as the data
// directory gives them.
struct PeResourceSection {
    uint32_t Index;
    uint32_t Rva, FileOffset; // of the root directory
    uint32_t DirectorySize;   // the resource data directory's Size
    uint32_t SectionRva, SectionFileOffset, SectionRawSize;
    uint32_t Count; // resources visited
};

typedef void (*PeResourceVisitor)(void* context, const PeResourceItem* item);

// Visits every resource in the directory's order. Every directory table,
// name and data entry must lie within the DirectorySize bytes of the root,
// each resource's data within the resource section's bytes in the file;
// the three levels each hold entries of their kind, named ones first and
// ids rising; no directory is reached twice. PE_NO_RESOURCES for an image
// without; on any other failure the walk stops, some items visited.
int WalkPeResources(const unsigned char* data, uint32_t size, PeResourceSection* section, PeResourceVisitor visit,
                    void* context);

// Resource names and version keys: count little-endian UTF-16 units equal
// to an ASCII text, letter case aside.
bool Utf16EqualsAsciiIgnoringCase(const unsigned char* units, uint32_t count, const char* text);

// A readable text for a PE_ result.
const char* DescribePeResult(int result);
