// Turns files into segments: header, then a single-entry ZIP archive, in
// the order given. The files are deflated on WorkQueue's workers, a file of
// up to splitSize bytes (SPLIT_SIZE in a package) whole, a larger one in
// pieces of splitSize bytes that the workers deflate at once and that join
// into one deflate stream (Deflater.h). What a file's archive holds depends
// on the file, the level and the split size alone, never on the number of
// threads or the memory budget; the one writer puts the segments into the
// output in order. A split file is never held whole in memory: the writer
// writes its pieces as they come and then patches its headers.
// A file that deflate does not shrink is stored.
// Each archive also carries its entry's name in UTF-8 and the package's code
// page (ZipWriter.h), for readers other than the stub.
#pragma once
#include <stdint.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sfxpack/names/CodePage.h"
#include "sfxpack/Failure.h"
#include "sfxpack/platform/File.h"

struct PackJob {
    fs::path Source;
    std::string DisplayName; // for messages
    std::string Name;        // the segment name: ANSI, plain
    std::string EntryName;   // the ZIP entry's name: the file part of Name
    uint64_t Size = 0;       // as listed; the bytes read are what count
    uint32_t DosDateTime = 0;
    // The time to the second that DosDateTime stands for, where the archive
    // can carry it (ZipWriter.h).
    std::optional<int32_t> ModificationTime;
    bool ReadOnly = false;
};

struct PackTotals {
    int64_t Bytes = 0;        // segment bytes written
    int32_t TotalBlocks = 0;  // 8192-byte copy blocks of all archives
};

class Packer {
public:
    enum : uint64_t {
        // Pieces of 8 MiB lose about 0.02% of the size that one stream
        // would give, and a 100 MB file still makes a dozen of them.
        SPLIT_SIZE = 8u << 20,
        MEMORY_BUDGET = 256u << 20 // file bytes held by the workers at once
    };

    // level 0 stores every file, 1 to 12 are libdeflate's levels; threads 0
    // means one per processor. The code page is the one the jobs' names are
    // in. A split size other than SPLIT_SIZE is for tests.
    Packer(int level, int threads, const CodePage& codePage, uint64_t memoryBudget = MEMORY_BUDGET,
           uint64_t splitSize = SPLIT_SIZE)
        : level_(level), threads_(threads), codePage_(codePage), memoryBudget_(memoryBudget), splitSize_(splitSize)
    {
    }

    // Called by the writer after each segment with the files and file bytes done.
    using Progress = std::function<void(size_t files, uint64_t bytes)>;

    // Writes the segments at the output's position. limit: the most segment
    // bytes the package may still take.
    bool Write(const std::vector<PackJob>& jobs, File* output, const std::string& outputName, int64_t limit,
               const Progress& progress, PackTotals* totals, Failure* failure);

private:
    int level_;
    int threads_;
    const CodePage& codePage_;
    uint64_t memoryBudget_;
    uint64_t splitSize_;
};

// The bytes of the job's archive with its file stored: what level 0 writes,
// and the most any level does (deflate that does not shrink a file stores
// it). 0 when the name does not read back in the code page.
uint64_t StoredArchiveSize(const PackJob& job, const CodePage& codePage);

