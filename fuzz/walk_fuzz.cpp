// The package walk of sfxpack's readers (list, test, extract) over a whole
// file of arbitrary bytes: the descriptor found through the PE resources,
// the segment headers, the code-page record, every archive read and
// inflated by the one check that test and extract share, and the names
// shown. The input's PE checksum is put right first, as a package's is, so
// that the walk goes past it. Beyond the sanitizers: a package that passes
// has one checked file per segment, each with a file part, and the name
// that the stub would make that file under (its entry's one spelling,
// ZipEntryNameUnits, the stub's choice) passes the name rule as those
// characters and is the very name that the check gives the file.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "format/ByteOrder.h"
#include "sfxpack/package/CodePageRecord.h"
#include "sfxpack/read/PackageCheck.h"
#include "sfxpack/package/PackageReader.h"
#include "format/NameRule.h"
#include "format/PeChecksum.h"
#include "format/Utf16.h"
#include "format/ZipReader.h"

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
            OwnedEntryList list;
            reader.ReadArchiveDirectory(*file.Segment, &list.List);
            if (list.List.Count != 1)
                abort();
            ZipTarget target{};
            target.Context = (void*)codePage.Page.get();
            target.NameUnits = [](void* page, const char* name, int length, uint16_t* units, int capacity) {
                return ((const CodePage*)page)->ToUtf16(std::string_view(name, (size_t)length), units, capacity);
            };
            uint16_t units[ZIP_NAME_UNITS];
            int count = ZipEntryNameUnits(&list.List.Entries[0], &target, units);
            char utf8[4 * ZIP_NAME_UNITS];
            int bytes = count < 0 ? -1 : Utf8FromUtf16(units, (uint32_t)count, utf8, sizeof utf8);
            if (bytes < 0 || CheckNameUnits(units, count, nullptr) != NAME_SAFE ||
                std::string(utf8, (size_t)bytes) != file.Parts.back())
                abort();
        }
    }
    return 0;
}
