// sfxpack extract: writes a package's files below a folder as the stub
// would below its working directory: each segment's directory part less the
// source root's length, then the archive's entry. Nothing may land outside
// the folder: names that would climb out are refused, and what the folder
// already holds is never written through (see ContainedFolder.h). The whole
// package is checked first (PackageCheck.h), then what the folder holds in
// the way, and the files go into place only once all of them are written:
// a failure or an interrupt leaves the folder as it was (StagedExtraction.h).
#include <stdio.h>
#include <string.h>

#include <map>

#include "format/DosTime.h"
#include "format/ZipRecords.h"
#include "sfxpack/Commands.h"
#include "sfxpack/names/Names.h"
#include "sfxpack/package/PackageReader.h"
#include "sfxpack/platform/Interrupts.h"
#include "sfxpack/read/OpenedPackage.h"
#include "sfxpack/read/PackageCheck.h"
#include "sfxpack/read/StagedExtraction.h"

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
        // An interrupt ends the file's writing at once, as a failed write does.
        target.Write = [](void* context, const unsigned char* data, int length) {
            return !InterruptNotice::Noticed() && ((WritingTarget*)context)->Output->Write(data, (size_t)length)
                       ? 0
                       : -1;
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
// the letters A to Z in either case, as Windows takes them), as list shows
// it (after the source root, rootParts) or as it lies below the folder. A
// name that selects nothing is an error, before anything is written.
bool Select(const std::vector<std::string>& names, const std::vector<std::string>& rootParts,
            const std::string& package, std::vector<CheckedFile>* files, Failure* failure)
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
    auto selects = [&](const std::vector<std::string>& wanted, const std::vector<std::string>& parts) {
        return !wanted.empty() && wanted.size() <= parts.size() &&
               fold(parts, wanted.size()) == fold(wanted, wanted.size());
    };
    std::vector<bool> used(names.size()), keep(files->size());
    for (size_t n = 0; n < names.size(); n++) {
        std::vector<std::string> wanted = SplitUtf8NameParts(names[n]);
        for (size_t f = 0; f < files->size(); f++) {
            const std::vector<std::string>& parts = (*files)[f].Parts;
            std::vector<std::string> shown = rootParts;
            shown.insert(shown.end(), parts.begin(), parts.end());
            if (selects(wanted, parts) || (!rootParts.empty() && selects(wanted, shown)))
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
    OpenedPackage package;
    if (!OpenPackage(options.Package, options.CodePage, true, &package, failure))
        return false;
    PackageReader& reader = package.Reader;
    const CodePage* codePage = package.CodePage.Page.get();
    if (!CheckPassword(options, reader, *codePage, failure))
        return false;
    // Everything is checked before anything is written, by the rule that
    // test applies: a package that test fails gives no file at all.
    std::vector<CheckedFile> files;
    if (!CheckPackage(reader, package.Segments, *codePage, &files, failure))
        return false;
    std::string root;
    codePage->ToUtf8(reader.SourceRoot().Text, &root);
    if (!Select(options.Names, SplitUtf8NameParts(root), reader.DisplayName(), &files, failure))
        return false;

    // From here on an interrupt takes back what the run did, as a failure
    // does: the folder holds what it held before.
    InterruptNotice interrupts;
    StagedExtraction staged;
    std::string problem;
    auto failAt = [&](size_t index, const std::string& message) {
        *failure = index < files.size() ? BadInput(reader.DisplayName(),
                                                   reader.DescribeSegment(*files[index].Segment, *codePage) + ": " +
                                                       message)
                                        : BadInput("", message);
        return false;
    };
    auto interrupted = [&]() {
        staged.TakeBack();
        fprintf(stderr, "sfxpack: %s: interrupted; nothing extracted\n", options.Directory.c_str());
        interrupts.EndAsInterrupted();
    };
    if (!staged.Open(PathFromUtf8(options.Directory), options.Overwrite, &problem)) {
        *failure = BadInput(options.Directory, problem);
        return false;
    }
    std::vector<FolderParts> places;
    std::vector<uint64_t> sizes;
    for (const CheckedFile& checked : files) {
        FolderParts parts;
        for (const std::string& part : checked.Parts)
            parts.push_back(PathFromUtf8(part));
        places.push_back(std::move(parts));
        sizes.push_back(checked.Size);
    }
    // Everything that stands in the way is known before anything is written.
    size_t at = 0;
    if (!staged.Plan(places, sizes, &at, &problem))
        return failAt(at, problem);
    if (!staged.Begin(&problem))
        return failAt(files.size(), problem);
    for (size_t i = 0; i < files.size(); i++) {
        const CheckedFile& checked = files[i];
        const PackageSegment& segment = *checked.Segment;
        File file;
        if (!staged.MakeFile(i, &file, &problem))
            return failAt(i, problem);
        WritingTarget writing{&file, codePage};
        ZipTarget target = writing.Make();
        OwnedEntryList list;
        int result = reader.ExpandArchive(segment, &target, &list.List);
        // The segment's time on the file, as the stub gives it, or the exact
        // time where the archive has it; set through the open file, so that
        // no name is looked up again.
        int64_t time = checked.ExactTime ? *checked.ExactTime : EpochOfDosDateTime(segment.DosDateTime);
        std::string error;
        bool stamped = result == 1 && file.SetTime(time, &error);
        bool closed = staged.CloseFile(i, &file, checked.ReadOnly, time, &problem);
        if (InterruptNotice::Noticed())
            interrupted();
        // A write that failed says why when the file is closed.
        if (result == ZIP_WRITE_FAILED && !closed)
            return failAt(i, problem);
        if (result != 1)
            return failAt(i, DescribeZipResult(result));
        if (!stamped)
            return failAt(i, Utf8FromPath(staged.PathOf(places[i])) + ": cannot write: " + error);
        if (!closed)
            return failAt(i, problem);
        (*count)++;
    }
    if (!staged.Commit(&at, &problem)) {
        if (InterruptNotice::Noticed())
            interrupted();
        return failAt(at, problem);
    }
    staged.Finish();
    if (InterruptNotice::Noticed())
        interrupts.EndAsInterrupted();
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
