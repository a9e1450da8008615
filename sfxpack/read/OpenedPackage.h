// A package as list, test and extract open it: its reader, the segments of
// its walk, and the code page its names are read in (--codepage, else the
// package's record, else the default: CodePageRecord.h).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "sfxpack/Failure.h"
#include "sfxpack/package/CodePageRecord.h"
#include "sfxpack/package/PackageReader.h"

struct OpenedPackage {
    PackageReader Reader;
    std::vector<PackageSegment> Segments;
    ReaderCodePage CodePage;
    bool Walked = false; // the walk reached the last segment
    Failure WalkFailure; // else why it stopped: Segments holds those before
};

// Opens the code page of the option (a number that names no usable code
// page is bad usage), then the package, walks its segments and opens the
// code page it records. With wholeWalk a walk that stops short fails too
// (test, extract); without, the package is opened all the same (list shows
// what there is).
bool OpenPackage(const std::string& path, const std::optional<int>& codePageOption, bool wholeWalk,
                 OpenedPackage* package, Failure* failure);
