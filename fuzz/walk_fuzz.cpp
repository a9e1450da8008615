// The package walk of sfxpack's readers (list, test, extract) over a whole
// file of arbitrary bytes: the descriptor found through the PE resources,
// the segment headers, the code-page record, every archive read and
// inflated by the one check that test and extract share, and the names
// shown. The input's PE checksum is put right first, as a package's is, so
// that the walk goes past it. Beyond the sanitizers: a package that passes
// has one checked file per segment, each with a file part.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "format/ByteOrder.h"
#include "sfxpack/read/CodePageRecord.h"
#include "sfxpack/read/PackageCheck.h"
#include "sfxpack/read/PackageReader.h"
#include "format/PeChecksum.h"

namespace {

// The file the reader opens: one memory file for the whole run.
int MemoryFile()
{
    static int descriptor = memfd_create("package", 0);
    if (descriptor < 0)
        abort();
    return descriptor;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<unsigned char> bytes(data, data + size);
    PeLayout layout;
    if (LocatePeLayout(bytes.data(), (uint32_t)bytes.size(), &layout) == PE_OK &&
        (uint64_t)layout.ChecksumOffset + 4 <= bytes.size()) {
        PeChecksum checksum;
        PeChecksumBegin(&checksum, layout.ChecksumOffset);
        PeChecksumAdd(&checksum, bytes.data(), bytes.size());
        WriteLE32(bytes.data() + layout.ChecksumOffset, PeChecksumEnd(&checksum));
    }
    int descriptor = MemoryFile();
    if (ftruncate(descriptor, 0) != 0 || pwrite(descriptor, bytes.data(), bytes.size(), 0) != (ssize_t)bytes.size())
        abort();

    PackageReader reader;
    Failure failure;
    if (!reader.Open("/proc/self/fd/" + std::to_string(descriptor), &failure))
        return 0;
    std::vector<PackageSegment> segments;
    reader.ReadSegments(&segments, &failure);
    ReaderCodePage codePage;
    if (!OpenPackageCodePage(reader, segments, &codePage, &failure))
        return 0;
    // As list shows them: every segment's name and its archive's entry.
    for (const PackageSegment& segment : segments) {
        reader.DescribeSegment(segment, *codePage.Page);
        OwnedEntryList list;
        reader.ReadArchiveDirectory(segment, &list.List);
        for (int i = 0; i < list.List.Count; i++)
            EntryDisplayName(*codePage.Page, std::string_view(list.List.Entries[i].Name, list.List.Entries[i].NameLength),
                             list.List.Entries[i].Flags);
    }
    std::vector<CheckedFile> files;
    if (CheckPackage(reader, segments, *codePage.Page, &files, &failure)) {
        if (files.size() != segments.size())
            abort();
        for (const CheckedFile& file : files) {
            if (file.Parts.empty() || file.Parts.back().empty())
                abort();
        }
    }
    return 0;
}
