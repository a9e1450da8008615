// sfxpack test: everything the stub will rely on, checked without writing a
// file by the readers' one rule (PackageCheck.h): the descriptor, the PE
// checksum, the lengths, every header, every archive (exactly one entry,
// inflated in memory, CRC-32 and size compared) and every name; then
// what the stub's buffers allow at install time (InstallLimits.h), with the
// figures under the TEMP assumed.
#include <stdio.h>

#include "sfxpack/Commands.h"
#include "sfxpack/names/Names.h"
#include "sfxpack/package/InstallLimits.h"
#include "sfxpack/package/PackageReader.h"
#include "sfxpack/package/SetupProgram.h"
#include "sfxpack/package/Stub.h"
#include "sfxpack/Problems.h"
#include "sfxpack/read/OpenedPackage.h"
#include "sfxpack/read/PackageCheck.h"

namespace {

bool Test(const TestOptions& options, Failure* failure, std::vector<std::string>* report, Problems* problems)
{
    OpenedPackage package;
    if (!OpenPackage(options.Package, options.CodePage, true, &package, failure))
        return false;
    PackageReader& reader = package.Reader;
    const std::vector<PackageSegment>& segments = package.Segments;
    const ReaderCodePage& codePage = package.CodePage;
    std::vector<CheckedFile> files;
    if (!CheckPackage(reader, segments, *codePage.Page, &files, failure))
        return false;
    const PackageDescriptor& d = reader.Descriptor();
    report->push_back(reader.DisplayName() + ": OK, " + Plural(segments.size(), "segment") + ", " +
                      std::to_string(d.PackageSize) + " bytes, " + DescribeStubArch(reader.Layout().Machine));

    // Named as the stub writes them; the lengths are the segment's bytes,
    // which bound the stub's paths (InstallLimits.h).
    std::vector<InstallPath> paths;
    std::vector<std::string> relativeNames;
    for (const CheckedFile& file : files) {
        const PackageSegment& segment = *file.Segment;
        SegmentPlace place = PlaceSegment(segment.Name, reader.SourceRoot().Text.size(), *codePage.Page);
        std::string name = reader.DescribeSegment(segment, *codePage.Page, file.UnicodeName);
        paths.push_back(InstallPath{reader.DisplayName() + ": " + name, name, place.Subdirectory.size(),
                                    place.File.size()});
        relativeNames.push_back(std::string(place.Subdirectory) + std::string(place.File));
    }
    SetupProgram setup = FindSetupProgram(reader.SetupCommand().Text, relativeNames, *codePage.Page);
    if (setup.Unreachable())
        problems->Add(reader.DisplayName(), "the setup command's program is a path with folders that is not "
                                            "in the package, which the stub cannot start");
    CheckInstallLimits(setup, reader.DisplayName(), paths, options.TempLength, problems);
    for (const std::string& line : DescribeInstallFigures(setup, paths, options.TempLength))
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
    return FinishStandardOutput(problems.Report(""));
}
