// Turns files into segments: header, then a single-entry ZIP archive, in
// the order given. Files are deflated in parallel, one WorkQueue job each
// and each on its own, so the bytes do not depend on the number of threads;
// the one writer puts the segments into the output in order.
// Files above STREAM_THRESHOLD are not held in memory: the writer streams
// them itself and patches their header.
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
        STREAM_THRESHOLD = 32u << 20,
        MEMORY_BUDGET = 256u << 20 // file bytes held by the workers at once
    };

    // level 0 stores every file; threads 0 means one per processor. The
    // code page is the one the jobs' names are in. Files above
    // streamThreshold bytes are streamed.
    Packer(int level, int threads, const CodePage& codePage, uint64_t memoryBudget = MEMORY_BUDGET,
           uint64_t streamThreshold = STREAM_THRESHOLD)
        : level_(level), threads_(threads), codePage_(codePage), memoryBudget_(memoryBudget),
          streamThreshold_(streamThreshold)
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
    uint64_t streamThreshold_;
};

// The bytes of the job's archive with its file stored: what level 0 writes,
// and the most any level does (deflate that does not shrink a file stores
// it). 0 when the name does not read back in the code page.
uint64_t StoredArchiveSize(const PackJob& job, const CodePage& codePage);

