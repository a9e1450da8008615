// The one rule of what a package may be, for the readers: test fails every
// package that this refuses, and extract writes nothing of one. It refuses
// what the stub would fail on (the descriptor, the headers, an archive that
// is not one sound entry, a name the shared rule refuses) and what the
// builder never makes, because the stub would do something else with it
// than what list shows: an entry named otherwise than its segment (the stub
// writes the entry's name), two segments that Windows takes for one file
// (the second overwrites the first), names that Windows cannot hold as they
// stand, a stub part that differs from what build wrote (its PE
// checksum), and a resource section that no linker writes
// (ResourceFacts.h).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "sfxpack/package/PackageReader.h"

// A segment that passed: where its file goes below the working directory,
// as UTF-8 parts (the folders, then the file).
struct CheckedFile {
    const PackageSegment* Segment = nullptr;
    std::vector<std::string> Parts;
    std::string UnicodeName; // the entry's UTF-8 name, where the archive has one
    uint32_t Size = 0;       // the file's bytes, inflated
    bool ReadOnly = false;   // the entry's read-only attribute, which the stub sets
    // The entry's time to the second (seconds since 1970, UTC), where its
    // extended timestamp gives it; else the segment's DOS time is all.
    std::optional<int64_t> ExactTime;
};

// Checks the whole package, every archive inflated and compared with its
// CRC-32 and size, before anything is written; *files in segment order.
bool CheckPackage(PackageReader& reader, const std::vector<PackageSegment>& segments, const CodePage& codePage,
                  std::vector<CheckedFile>* files, Failure* failure);

// The name of an archive's entry for people: UTF-8 as it stands when the
// entry is flagged so (general-purpose bit 11) and is valid UTF-8, else read
// in the code page.
std::string EntryDisplayName(const CodePage& codePage, std::string_view name, uint16_t flags);
