// sfxpack extract: writes a package's files below a folder as the stub
// would below its working directory: each segment's directory part less the
// source root's length, then the archive's entry. Nothing may land outside
// the folder: names that would climb out are refused, and what the folder
// already holds is never written through (see ContainedFolder.h).
#include <stdio.h>
#include <string.h>

#include "CodePageRecord.h"
#include "Commands.h"
#include "ContainedFolder.h"
#include "DosTime.h"
#include "Names.h"
#include "PackageReader.h"
#include "ZipRecords.h"

namespace {

// A part such as "C:" is a drive to std::filesystem on Windows, and joining
// it starts a new root there; the stub's rule allows a ':' after a name's
// first part (a stream name), which no file below a folder needs, so a part
// that holds one is never joined, on any system.
enum JoinResult { JOINED, JOIN_COLON, JOIN_NOT_IN_CODE_PAGE };

// Parts already in UTF-8 (codePage NULL: an entry's UTF-8 name) are taken
// as they are.
JoinResult JoinParts(const fs::path& base, const std::vector<std::string>& parts, const CodePage* codePage,
                     fs::path* joined)
{
    *joined = base;
    for (const std::string& part : parts) {
        if (part.find(':') != std::string::npos)
            return JOIN_COLON;
        std::string utf8 = part;
        if (codePage && !codePage->ToUtf8(part, &utf8))
            return JOIN_NOT_IN_CODE_PAGE;
        *joined /= PathFromUtf8(utf8);
    }
    return JOINED;
}

int64_t EpochOfDosDateTime(uint32_t dosDateTime)
{
    CalendarTime time;
    DecodeDosDateTime(DosDatePart(dosDateTime), DosTimePart(dosDateTime), &time);
    return EpochFromLocalCalendar(time);
}

// Writes the entries of one archive into its target directory.
class FileTarget {
public:
    FileTarget(const fs::path& directory, const CodePage& codePage, ContainedFolder& folder)
        : directory_(directory), codePage_(codePage), folder_(folder)
    {
    }

    ZipTarget Make()
    {
        ZipTarget target{};
        target.Context = this;
        target.Create = [](void* context, const ZipEntry* entry) { return ((FileTarget*)context)->Create(entry); };
        target.Write = [](void* context, const unsigned char* data, int length) {
            return ((FileTarget*)context)->file_.Write(data, (size_t)length) ? 0 : -1;
        };
        target.Finish = [](void* context, const ZipEntry* entry) { return ((FileTarget*)context)->Finish(entry); };
        target.IsLeadByte = codePage_.LeadByteFunction();
        return target;
    }

    const std::string& Problem() const { return problem_; }

private:
    int Create(const ZipEntry* entry)
    {
        // The reader hands over only names that keep the stub's rule; an
        // entry's UTF-8 name is the one the stub writes, on every locale.
        const char* utf8 = entry->UnicodeName;
        std::vector<std::string> parts = utf8 ? SplitUtf8NameParts(utf8) : SplitNameParts(entry->Name, codePage_);
        if (parts.empty() || JoinParts(directory_, parts, utf8 ? nullptr : &codePage_, &path_) != JOINED) {
            problem_ = "the archive's entry name cannot be written here";
            return ZIP_OPEN_FAILED;
        }
        std::string problem;
        // A directory entry ("SUB/" with the directory attribute) makes its
        // folder, as in the stub, not a file of the folder's name.
        std::string_view name(utf8 ? utf8 : entry->Name);
        if ((entry->ExternalAttributes & ZIP_ATTRIBUTE_DIRECTORY) &&
            (name.back() == '/' || (utf8 ? name.back() == '\\' : EndsWithBackslash(name, codePage_)))) {
            folder_.MakeFolders(path_, &problem);
            return ZIP_CREATE_DIRECTORY;
        }
        if (!folder_.MakeFile(path_, &file_, &problem)) {
            if (entry->ExternalAttributes & ZIP_ATTRIBUTE_DIRECTORY)
                return ZIP_CREATE_DIRECTORY;
            problem_ = problem;
            return ZIP_OPEN_FAILED;
        }
        return ZIP_OK;
    }

    int Finish(const ZipEntry* entry)
    {
        std::string error;
        bool closed = file_.Close(&error);
        if (!closed && problem_.empty())
            problem_ = Utf8FromPath(path_) + ": cannot write: " + error;
        folder_.SetTime(path_, EpochOfDosDateTime(CombineDosDateTime(entry->DosDate, entry->DosTime)));
        return closed ? 0 : -1;
    }

    fs::path directory_;
    const CodePage& codePage_;
    ContainedFolder& folder_;
    fs::path path_;
    File file_;
    std::string problem_;
};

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
    size_t rootLength = reader.SourceRoot().Text.size();
    for (const PackageSegment& segment : segments) {
        std::string what = reader.DescribeSegment(segment, *codePage);
        auto fail = [&](const std::string& message) {
            *failure = BadInput(reader.DisplayName(), what + ": " + message);
            return false;
        };
        SegmentPlace place = PlaceSegment(segment.Name, rootLength, *codePage);
        if (place.Result != NAME_SAFE)
            return fail(DescribeNameRefusal(place, *codePage, options.Directory));
        fs::path directory;
        JoinResult joined = JoinParts(base, SplitNameParts(place.Subdirectory, *codePage), codePage, &directory);
        if (joined == JOIN_COLON)
            return fail("refused: it would land outside " + options.Directory);
        if (joined == JOIN_NOT_IN_CODE_PAGE)
            return fail("the name cannot be shown in code page " + std::to_string(codePage->Number()));
        std::string problem;
        if (!folder.MakeFolders(directory, &problem))
            return fail(problem);

        FileTarget fileTarget(directory, *codePage, folder);
        ZipTarget target = fileTarget.Make();
        OwnedEntryList list;
        int result = reader.ExpandArchive(segment, &target, &list.List);
        if (!fileTarget.Problem().empty())
            return fail(fileTarget.Problem());
        if (result != 1)
            return fail(result < 0 ? DescribeZipResult(result)
                                   : "the archive holds " + std::to_string(result) + " entries, not 1");
        // As the stub does: the segment's time on the file it names.
        // Only a file that this run made, never one that was there.
        std::vector<std::string> fileParts = SplitNameParts(place.File, *codePage);
        fs::path extracted;
        if (fileParts.size() == 1 && JoinParts(directory, fileParts, codePage, &extracted) == JOINED)
            folder.SetTime(extracted, EpochOfDosDateTime(segment.DosDateTime));
        (*count)++;
    }
    return true;
}

} // namespace

int RunExtract(const ExtractOptions& options)
{
    Failure failure;
    size_t count = 0;
    if (!Extract(options, &failure, &count))
        return ReportFailure(failure);
    printf("%s files extracted to %s\n", std::to_string(count).c_str(), options.Directory.c_str());
    return EXIT_OK;
}
