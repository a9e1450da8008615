// sfxpack extract: writes a package's files below a folder as the stub
// would below its working directory: each segment's directory part less the
// source root's length, then the archive's entry. Nothing may land outside
// the folder: names that would climb out are refused, and what the folder
// already holds is never written through (see ContainedFolder.h). The whole
// package is checked first (PackageCheck.h), and a failure while writing
// takes back what the run made: all of the files, or none.
#include <stdio.h>
#include <string.h>

#include <map>

#include "sfxpack/read/CodePageRecord.h"
#include "sfxpack/Commands.h"
#include "sfxpack/read/ContainedFolder.h"
#include "format/DosTime.h"
#include "sfxpack/names/Names.h"
#include "sfxpack/read/PackageCheck.h"
#include "sfxpack/read/PackageReader.h"
#include "format/ZipRecords.h"

namespace {

// Each time once: the local time's conversion reads the time zone anew on
// every call, and the files of a package mostly share a few times.
int64_t EpochOfDosDateTime(uint32_t dosDateTime)
{
    static std::map<uint32_t, int64_t> known;
    auto found = known.find(dosDateTime);
    if (found != known.end())
        return found->second;
    CalendarTime time;
    DecodeDosDateTime(DosDatePart(dosDateTime), DosTimePart(dosDateTime), &time);
    return known[dosDateTime] = EpochFromLocalCalendar(time);
}

// Writes the one entry of an archive into a file that is open already: the
// package check has made sure that the entry is the file the segment names.
struct WritingTarget {
    File* Output;
    const CodePage* Page;

    ZipTarget Make()
    {
        ZipTarget target{};
        target.Context = this;
        target.Create = [](void*, const ZipEntry*, const uint16_t*, int) { return (int)ZIP_OK; };
        target.Write = [](void* context, const unsigned char* data, int length) {
            return ((WritingTarget*)context)->Output->Write(data, (size_t)length) ? 0 : -1;
        };
        target.Finish = [](void*, const ZipEntry*) { return 0; };
        target.NameUnits = [](void* context, const char* name, int length, uint16_t* units, int capacity) {
            return ((WritingTarget*)context)->Page->ToUtf16(std::string_view(name, (size_t)length), units, capacity);
        };
        return target;
    }
};

// The checked files that the names given select: a name is a file of the
// package or a folder, with everything below it ('/' or '\' between parts,
// the letters A to Z in either case, as Windows takes them). A name that
// selects nothing is an error, before anything is written.
bool Select(const std::vector<std::string>& names, const std::string& package, std::vector<CheckedFile>* files,
            Failure* failure)
{
    if (names.empty())
        return true;
    auto fold = [](const std::vector<std::string>& parts, size_t count) {
        std::string text;
        for (size_t i = 0; i < count; i++) {
            for (char c : parts[i])
                text += c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
            text += '/';
        }
        return text;
    };
    std::vector<bool> used(names.size()), keep(files->size());
    for (size_t n = 0; n < names.size(); n++) {
        std::vector<std::string> wanted = SplitUtf8NameParts(names[n]);
        for (size_t f = 0; f < files->size(); f++) {
            const std::vector<std::string>& parts = (*files)[f].Parts;
            if (!wanted.empty() && wanted.size() <= parts.size() &&
                fold(parts, wanted.size()) == fold(wanted, wanted.size()))
                used[n] = keep[f] = true;
        }
        if (!used[n]) {
            *failure = BadInput(package, names[n] + ": no such file or folder in the package");
            return false;
        }
    }
    std::vector<CheckedFile> selected;
    for (size_t f = 0; f < files->size(); f++) {
        if (keep[f])
            selected.push_back((*files)[f]);
    }
    files->swap(selected);
    return true;
}

bool CheckPassword(const ExtractOptions& options, const PackageReader& reader, const CodePage& codePage,
                   Failure* failure)
{
    const std::string& expected = reader.Password().Text;
    if (expected.empty())
        return true;
    std::string given, ansi;
    bool present = false;
    if (!ResolvePassword(options.Password, &given, &present, failure))
        return false;
    if (!present) {
        *failure = BadInput(reader.DisplayName(),
                            "the package has a password: give it with --password-file, --password or SFXPACK_PASSWORD");
        return false;
    }
    if (!codePage.FromUtf8(given, &ansi) || ansi != expected) {
        *failure = BadInput(reader.DisplayName(), "wrong password");
        return false;
    }
    return true;
}

bool Extract(const ExtractOptions& options, Failure* failure, size_t* count)
{
    ReaderCodePage readerCodePage;
    if (!OpenCodePageOption(options.CodePage, &readerCodePage, failure))
        return false;
    PackageReader reader;
    if (!reader.Open(PathFromUtf8(options.Package), failure))
        return false;
    std::vector<PackageSegment> segments;
    if (!reader.ReadSegments(&segments, failure) ||
        !OpenPackageCodePage(reader, segments, &readerCodePage, failure))
        return false;
    const CodePage* codePage = readerCodePage.Page.get();
    if (!CheckPassword(options, reader, *codePage, failure))
        return false;
    // Everything is checked before anything is written, by the rule that
    // test applies: a package that test fails gives no file at all.
    std::vector<CheckedFile> files;
    if (!CheckPackage(reader, segments, *codePage, &files, failure) ||
        !Select(options.Names, reader.DisplayName(), &files, failure))
        return false;

    fs::path base = PathFromUtf8(options.Directory);
    std::error_code fsError;
    fs::create_directories(base, fsError);
    if (fsError || !fs::is_directory(base)) {
        *failure = BadInput(options.Directory, "cannot create the folder" + (fsError ? ": " + fsError.message() : ""));
        return false;
    }
    ContainedFolder folder;
    std::string openError;
    if (!folder.Open(base, options.Overwrite, &openError)) {
        *failure = BadInput(options.Directory, "cannot open the folder: " + openError);
        return false;
    }
    // What fails now (a file in the way, a full disk) takes back every file
    // and folder this run made: all or nothing.
    for (const CheckedFile& checked : files) {
        const PackageSegment& segment = *checked.Segment;
        auto fail = [&](const std::string& message) {
            folder.RemoveMade();
            *failure = BadInput(reader.DisplayName(), reader.DescribeSegment(segment, *codePage) + ": " + message);
            return false;
        };
        fs::path path = base;
        for (const std::string& part : checked.Parts)
            path /= PathFromUtf8(part);
        File file;
        std::string problem, error;
        if (!folder.MakeFile(path, &file, &problem))
            return fail(problem);
        WritingTarget writing{&file, codePage};
        ZipTarget target = writing.Make();
        OwnedEntryList list;
        int result = reader.ExpandArchive(segment, &target, &list.List);
        // As the stub does: the segment's time on the file, set through the
        // open file, so that no name is looked up again.
        int64_t time = EpochOfDosDateTime(segment.DosDateTime);
        bool stamped = result == 1 && file.SetTime(time, &error);
        bool closed = file.Close(&error);
        if (result != 1)
            return fail(DescribeZipResult(result));
        if (!stamped || !closed)
            return fail(Utf8FromPath(path) + ": cannot write: " + error);
        folder.NoteTime(path, time);
        (*count)++;
    }
    folder.StampFolders();
    return true;
}

} // namespace

int RunExtract(const ExtractOptions& options)
{
    Failure failure;
    size_t count = 0;
    if (!Extract(options, &failure, &count))
        return ReportFailure(failure);
    printf("%s extracted to %s\n", Plural(count, "file").c_str(), options.Directory.c_str());
    return FinishStandardOutput(EXIT_OK);
}
