// Finds, in a 32-bit or 64-bit PE file held in memory, the package descriptor
// resource (type 1024, name "MYRESOURCE") and where the executable image ends.
//
// The builder patches the descriptor in place at DescriptorOffset and appends
// the segments at ImageEnd; the inspector reads both back. The walk follows
// the resource directory (type, name, language) through the section table, so
// it needs only the file's first bytes up to the end of its resource section.
#pragma once
#include <stdint.h>

enum {
    PE_OK = 0,
    PE_NOT_PE = -1,          // no MZ or PE signature, or an unknown optional header
    PE_TRUNCATED = -2,       // a header, table or resource lies past the bytes given
    PE_NO_RESOURCES = -3,    // the image has no resource directory
    PE_NO_DESCRIPTOR = -4,   // no resource of type 1024 named MYRESOURCE
    PE_BAD_RESOURCES = -5    // the resource directory points outside its section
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

// Resource names and version keys: count little-endian UTF-16 units equal
// to an ASCII text, letter case aside.
bool Utf16EqualsAsciiIgnoringCase(const unsigned char* units, uint32_t count, const char* text);

// A readable text for a PE_ result.
const char* DescribePeResult(int result);
