// The stub a package starts from: sfxstub.exe or sfxstub64.exe as built, with an empty
// descriptor resource, no signature and nothing after its image. A package
// is the stub's bytes, its descriptor filled in, and the segments after it;
// last, its PE header's checksum is computed over all of that.
#pragma once
#include <string>

#include "sfxpack/Failure.h"
#include "sfxpack/platform/File.h"
#include "format/PeResource.h"
#include "sfxpack/platform/Platform.h"

struct Stub {
    fs::path Path;
    std::string Bytes;
    PeLayout Layout;
};

// The stub of an architecture ("x86" or "x64") that sfxpack carries beside
// itself: sfxstub.exe, sfxstub64.exe.
std::string StubFileName(const std::string& arch);

// What a package's stub is built for, as list and test say it: "x86 stub
// (32-bit Windows)", "x64 stub (64-bit Windows)", or the machine number.
std::string DescribeStubArch(uint16_t machine);

// Reads and checks the stub at path (empty: arch's stub beside this
// program). A stub that is not a program for arch is refused when
// archChecked; any Windows architecture that a stub is built for is
// accepted otherwise.
bool LoadStub(const std::string& path, const std::string& arch, bool archChecked, Stub* stub, Failure* failure);

// Puts the product name into the stub's version information, where
// Explorer's properties and the elevation prompt show it.
void SetVersionTexts(const std::string& productUtf8, Stub* stub);

// Writes the PE header's checksum of the finished package, open for reading
// and writing (a file that begins with the stub, laid out as layout says;
// path names it in messages). The file stays open.
bool WritePackageChecksum(File* package, const std::string& path, const PeLayout& layout, Failure* failure);
