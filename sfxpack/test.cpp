// sfxpack test: everything the stub will rely on, checked without writing a
// file: the descriptor, the lengths, every header, every archive (exactly one
// entry, inflated in memory, CRC-32 and size compared) and every name; then
// what the stub's buffers allow at install time (InstallLimits.h), with the
// figures under the TEMP assumed.
#include <stdio.h>

#include "CodePageRecord.h"
#include "InstallLimits.h"
#include "Commands.h"
#include "Names.h"
#include "PackageReader.h"
#include "Stub.h"
#include "Problems.h"

namespace {

// Takes the inflated bytes and drops them; the reader compares CRC and size.
struct CheckingTarget {
    static int Create(void*, const ZipEntry*) { return ZIP_OK; }
    static int Write(void*, const unsigned char*, int) { return 0; }
    static int Finish(void*, const ZipEntry*) { return 0; }

    static ZipTarget Make(int (*isLeadByte)(unsigned char))
    {
        ZipTarget target{};
        target.Create = Create;
        target.Write = Write;
        target.Finish = Finish;
        target.IsLeadByte = isLeadByte;
        return target;
    }
};

bool CheckDescriptor(const PackageReader& reader, Failure* failure)
{
    struct Field {
        const char* Name;
        const DescriptorText* Text;
    } fields[] = {{"password", &reader.Password()},
                  {"setup command", &reader.SetupCommand()},
                  {"product name", &reader.ProductName()},
                  {"source root", &reader.SourceRoot()}};
    for (const Field& field : fields) {
        if (!field.Text->Sound) {
            *failure = BadInput(reader.DisplayName(), std::string("the descriptor's ") + field.Name +
                                                          " has no terminator within its field");
            return false;
        }
    }
    return true;
}

bool CheckSegment(PackageReader& reader, const PackageSegment& segment, const CodePage& codePage, Failure* failure)
{
    std::string what = reader.DescribeSegment(segment, codePage);
    auto fail = [&](const std::string& message) {
        *failure = BadInput(reader.DisplayName(), what + ": " + message);
        return false;
    };
    // The stub's rule first; then what only a sound package has: a name
    // that begins with the root (the stub drops the root's length without
    // looking, so another beginning would lose other bytes) and a file part.
    SegmentPlace place = PlaceSegment(segment.Name, reader.SourceRoot().Text.size(), codePage);
    if (place.Result == NAME_OUTSIDE_ROOT)
        return fail(DescribeNameRefusal(place, codePage, "the working directory"));
    const std::string& root = reader.SourceRoot().Text;
    if (FoldCase(segment.Name.substr(0, root.size()), codePage) != FoldCase(root, codePage))
        return fail("its directory part does not begin with the source root");
    if (place.Result != NAME_SAFE)
        return fail(DescribeNameRefusal(place, codePage, "the working directory"));
    std::string file(place.File);
    if (file.empty())
        return fail("the name has no file part");

    OwnedEntryList list;
    ZipTarget target = CheckingTarget::Make(codePage.LeadByteFunction());
    int result = reader.ExpandArchive(segment, &target, &list.List);
    if (list.List.Count != 1)
        return fail("the archive holds " + std::to_string(list.List.Count) + " entries, not 1" +
                    (result < 0 ? std::string(" (") + DescribeZipResult(result) + ")" : std::string()));
    if (result != 1)
        return fail(DescribeZipResult(result));
    std::string entryName(list.List.Entries[0].Name, list.List.Entries[0].NameLength);
    // The stub stamps and later removes the file named by the segment, so
    // the entry must expand to that very file.
    if (FoldCase(entryName, codePage) != FoldCase(file, codePage))
        return fail("the archive's entry is named \"" + DisplayText(codePage, entryName) + "\", not \"" +
                    DisplayText(codePage, file) + "\"");
    return true;
}

bool Test(const TestOptions& options, Failure* failure, std::vector<std::string>* report, Problems* problems)
{
    ReaderCodePage codePage;
    if (!OpenCodePageOption(options.CodePage, &codePage, failure))
        return false;
    PackageReader reader;
    if (!reader.Open(PathFromUtf8(options.Package), failure) || !CheckDescriptor(reader, failure))
        return false;
    std::vector<PackageSegment> segments;
    if (!reader.ReadSegments(&segments, failure) || !OpenPackageCodePage(reader, segments, &codePage, failure))
        return false;
    int32_t blocks = 0;
    for (const PackageSegment& segment : segments) {
        if (!CheckSegment(reader, segment, *codePage.Page, failure))
            return false;
        blocks += CountCopyBlocks(segment.ArchiveSize);
    }
    const PackageDescriptor& d = reader.Descriptor();
    if (blocks != d.TotalBlocks) {
        *failure = BadInput(reader.DisplayName(), "the descriptor counts " + std::to_string(d.TotalBlocks) +
                                                      " copy blocks, the segments make " + std::to_string(blocks));
        return false;
    }
    report->push_back(reader.DisplayName() + ": OK, " + std::to_string(segments.size()) + " segments, " +
                      std::to_string(d.PackageSize) + " bytes, " + DescribeStubArch(reader.Layout().Machine));

    std::vector<InstallPath> paths;
    for (const PackageSegment& segment : segments) {
        SegmentPlace place = PlaceSegment(segment.Name, reader.SourceRoot().Text.size(), *codePage.Page);
        std::string name = reader.DescribeSegment(segment, *codePage.Page);
        paths.push_back(InstallPath{reader.DisplayName() + ": " + name, name, place.Subdirectory.size(),
                                    place.File.size()});
    }
    const std::string& setupCommand = reader.SetupCommand().Text;
    CheckInstallLimits(setupCommand, reader.DisplayName(), paths, options.TempLength, problems);
    for (const std::string& line : DescribeInstallFigures(setupCommand, paths, options.TempLength))
        report->push_back(line);
    return true;
}

} // namespace

int RunTest(const TestOptions& options)
{
    Failure failure;
    std::vector<std::string> report;
    Problems problems;
    if (!Test(options, &failure, &report, &problems))
        return ReportFailure(failure);
    if (!problems.Empty())
        return problems.Report("the package cannot be installed");
    for (const std::string& line : report)
        printf("%s\n", line.c_str());
    fflush(stdout);
    return problems.Report("");
}
