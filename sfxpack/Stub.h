// The stub a package starts from: sfxstub.exe as built, with an empty
// descriptor resource, no signature and nothing after its image. A package
// is the stub's bytes, its descriptor filled in, and the segments after it.
#pragma once
#include <string>

#include "Failure.h"
#include "PeResource.h"

struct Stub {
    std::string Bytes;
    PeLayout Layout;
};

// Reads and checks the stub at path (empty: sfxstub.exe beside this program).
bool LoadStub(const std::string& path, Stub* stub, Failure* failure);

// Puts the product name into the stub's version information, where
// Explorer's properties and the elevation prompt show it.
void SetVersionTexts(const std::string& productUtf8, Stub* stub);
