// sfxpack build: a stub plus every input file, one segment per file, in the
// order of their names' bytes, written beside the output and renamed into
// place.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>

#include "CodePage.h"
#include "Commands.h"
#include "DosTime.h"
#include "File.h"
#include "Names.h"
#include "PackageFormat.h"
#include "Packer.h"
#include "Platform.h"
#include "ProgressLine.h"
#include "Stub.h"
#include "TemporaryOutput.h"

namespace {

// A text of the descriptor, converted to the code page and measured
// against its field (which keeps one byte for the terminator).
bool ConvertText(const char* option, const char* what, const std::string& utf8, int fieldSize,
                 const CodePage& codePage, bool secret, std::string* ansi, Failure* failure)
{
    if (!codePage.FromUtf8(utf8, ansi)) {
        *failure = BadInput(option, std::string(what) + (secret ? "" : " \"" + utf8 + "\"") +
                                        " has a character that code page " + std::to_string(codePage.Number()) +
                                        " cannot hold");
        return false;
    }
    if (ansi->size() > (size_t)fieldSize - 1) {
        *failure = BadInput(option, std::string(what) + " is " + std::to_string(ansi->size()) + " bytes in code page " +
                                        std::to_string(codePage.Number()) + ", the package format allows " +
                                        std::to_string(fieldSize - 1));
        return false;
    }
    return true;
}

struct Texts {
    std::string Password, SetupCommand, ProductName, SourceRoot; // ANSI
};

bool ConvertTexts(const BuildOptions& options, const CodePage& codePage, Texts* texts, Failure* failure)
{
    std::string password;
    bool given = false;
    if (!ResolvePassword(options.Password, &password, &given, failure))
        return false;
    const char* passwordOption = !options.Password.File.empty() ? "--password-file"
                                 : options.Password.Text        ? "--password"
                                                                : "SFXPACK_PASSWORD";
    // An empty password makes a package without one: asked for on purpose
    // that would be a mistake, so only an empty SFXPACK_PASSWORD means none.
    if (given && password.empty() && (!options.Password.File.empty() || options.Password.Text)) {
        *failure = BadInput(passwordOption, "the password is empty; leave the password out for a package without one");
        return false;
    }
    if (!ConvertText(passwordOption, "password", password, PASSWORD_FIELD_SIZE, codePage, true, &texts->Password,
                     failure) ||
        !ConvertText("--setup", "setup command", options.SetupCommand, SETUP_COMMAND_FIELD_SIZE, codePage, false,
                     &texts->SetupCommand, failure) ||
        !ConvertText("--product", "product name", options.ProductName, PRODUCT_NAME_FIELD_SIZE, codePage, false,
                     &texts->ProductName, failure))
        return false;
    // The stub cuts the source root's length off every directory part, so
    // the root must end where a directory name ends: at a backslash.
    std::string root = options.SourceRoot;
    for (char& c : root)
        if (c == '/')
            c = '\\';
    if (!ConvertText("--source-root", "source root", root, SOURCE_ROOT_FIELD_SIZE, codePage, false, &texts->SourceRoot,
                     failure))
        return false;
    if (!texts->SourceRoot.empty() && !EndsWithBackslash(texts->SourceRoot, codePage)) {
        texts->SourceRoot += '\\';
        if (texts->SourceRoot.size() > SOURCE_ROOT_FIELD_SIZE - 1) {
            *failure = BadInput("--source-root", "source root with its closing backslash is " +
                                                     std::to_string(texts->SourceRoot.size()) +
                                                     " bytes, the package format allows " +
                                                     std::to_string(SOURCE_ROOT_FIELD_SIZE - 1));
            return false;
        }
    }
    return true;
}

uint32_t DosDateTimeOf(int64_t epochSeconds, bool local)
{
    CalendarTime time;
    if (local)
        LocalCalendarTime(epochSeconds, &time);
    else
        CalendarFromEpochSeconds(epochSeconds, &time);
    return CombineDosDateTime(EncodeDosDate(&time), EncodeDosTime(&time));
}

// One file found below an input.
bool AddFile(const fs::path& file, const fs::path& relative, const std::string& sourceRoot, const CodePage& codePage,
             const std::optional<int64_t>& fixedTime, std::vector<PackJob>* jobs, Failure* failure)
{
    PackJob job;
    job.Source = file;
    job.DisplayName = Utf8FromPath(file);
    job.Name = sourceRoot;
    bool first = true;
    for (const fs::path& part : relative) {
        std::string utf8 = Utf8FromPath(part);
        if (char c = ForbiddenNameCharacter(utf8)) {
            char shown[16];
            snprintf(shown, sizeof shown, "'%c'", c);
            if (c == '.' || c == ' ')
                *failure = BadInput(job.DisplayName, "\"" + utf8 + "\" ends in " + shown +
                                                         ", which Windows drops from file names");
            else
                *failure = BadInput(job.DisplayName,
                                    std::string("name holds ") + shown + ", which Windows file names cannot");
            return false;
        }
        std::string ansi;
        if (!codePage.FromUtf8(utf8, &ansi)) {
            *failure = BadInput(job.DisplayName, "name \"" + utf8 + "\" cannot be written in code page " +
                                                     std::to_string(codePage.Number()));
            return false;
        }
        if (!first)
            job.Name += '\\';
        job.Name += ansi;
        job.EntryName = ansi;
        first = false;
    }
    if (job.Name.size() > SEGMENT_NAME_MAX) {
        *failure = BadInput(job.DisplayName, "name is " + std::to_string(job.Name.size()) +
                                                 " bytes, the package format allows " +
                                                 std::to_string((int)SEGMENT_NAME_MAX));
        return false;
    }
    // The stub's own rule, on the very name it will read.
    SegmentPlace place = PlaceSegment(job.Name, sourceRoot.size(), codePage);
    if (place.Result != NAME_SAFE) {
        *failure = BadInput(job.DisplayName, DescribeNameRefusal(place, codePage, "the working directory"));
        return false;
    }
    FileFacts facts;
    std::string error;
    if (!StatFile(file, &facts, &error)) {
        *failure = BadInput(job.DisplayName, "cannot read: " + error);
        return false;
    }
    if (facts.Size > (uint64_t)PACKAGE_SIZE_MAX) {
        *failure = BadInput(job.DisplayName, "is " + std::to_string(facts.Size) +
                                                 " bytes; the package format takes files under 2 GiB");
        return false;
    }
    job.Size = facts.Size;
    job.DosDateTime = fixedTime ? DosDateTimeOf(*fixedTime, false) : DosDateTimeOf(facts.ModificationTime, true);
    jobs->push_back(std::move(job));
    return true;
}

bool CollectFiles(const BuildOptions& options, const std::string& sourceRoot, const CodePage& codePage,
                  const std::optional<int64_t>& fixedTime, std::vector<PackJob>* jobs, Failure* failure)
{
    for (const std::string& input : options.Inputs) {
        fs::path root = PathFromUtf8(input);
        std::error_code error;
        fs::file_status status = fs::status(root, error);
        if (error || !fs::exists(status)) {
            *failure = BadInput(input, "cannot read: " + (error ? error.message() : std::string("no such file or folder")));
            return false;
        }
        if (fs::is_regular_file(status)) {
            if (!AddFile(root, root.filename(), sourceRoot, codePage, fixedTime, jobs, failure))
                return false;
            continue;
        }
        if (!fs::is_directory(status)) {
            *failure = BadInput(input, "is neither a file nor a folder");
            return false;
        }
        fs::recursive_directory_iterator it(root, error), end;
        if (error) {
            *failure = BadInput(input, "cannot read the folder: " + error.message());
            return false;
        }
        for (; it != end; it.increment(error)) {
            if (error)
                break;
            const fs::directory_entry& entry = *it;
            std::error_code typeError;
            if (entry.is_directory(typeError)) {
                // The walk does not follow links to folders (they may loop);
                // leaving their files out without a word would be worse.
                if (entry.is_symlink(typeError)) {
                    *failure = BadInput(Utf8FromPath(entry.path()),
                                        "is a link to a folder; give the folder itself as an input");
                    return false;
                }
                continue;
            }
            if (!entry.is_regular_file(typeError)) {
                *failure = BadInput(Utf8FromPath(entry.path()), "is not a regular file");
                return false;
            }
            if (!AddFile(entry.path(), entry.path().lexically_relative(root), sourceRoot, codePage, fixedTime, jobs,
                         failure))
                return false;
        }
        if (error) {
            *failure = BadInput(input, "cannot read the folder: " + error.message());
            return false;
        }
    }
    return true;
}

// An output inside an input folder, or equal to an input file, would pack
// itself or overwrite what it packs.
bool CheckOutputIsNoInput(const fs::path& output, const std::vector<std::string>& inputs, Failure* failure)
{
    std::error_code error;
    fs::path target = fs::weakly_canonical(fs::absolute(output, error), error);
    for (const std::string& input : inputs) {
        fs::path source = fs::weakly_canonical(fs::absolute(PathFromUtf8(input), error), error);
        auto mismatch = std::mismatch(source.begin(), source.end(), target.begin(), target.end());
        if (mismatch.first == source.end()) {
            *failure = BadInput(Utf8FromPath(output), "the output is also an input (" + input + ")");
            return false;
        }
    }
    return true;
}

bool SortAndCheckNames(std::vector<PackJob>* jobs, const CodePage& codePage, Failure* failure)
{
    std::sort(jobs->begin(), jobs->end(), [](const PackJob& a, const PackJob& b) { return a.Name < b.Name; });
    // The stub writes on a file system that ignores letter case.
    std::map<std::string, const PackJob*> seen;
    for (const PackJob& job : *jobs) {
        auto inserted = seen.emplace(FoldCase(job.Name, codePage), &job);
        if (!inserted.second) {
            *failure = BadInput(job.DisplayName, "goes to the same place in the package as " +
                                                     inserted.first->second->DisplayName);
            return false;
        }
    }
    return true;
}

bool FixedModificationTime(const BuildOptions& options, std::optional<int64_t>* time, Failure* failure)
{
    *time = options.ModificationTime;
    std::string text;
    if (*time || !Utf8Environment("SOURCE_DATE_EPOCH", &text) || text.empty())
        return true;
    char* end = nullptr;
    errno = 0;
    long long value = strtoll(text.c_str(), &end, 10);
    if (errno || *end || value < 0) {
        *failure = BadUsage("SOURCE_DATE_EPOCH", "\"" + text + "\" is not a number of seconds");
        return false;
    }
    *time = (int64_t)value;
    return true;
}

bool Build(const BuildOptions& options, Failure* failure)
{
    std::string error;
    std::unique_ptr<CodePage> codePage = CodePage::Open(options.CodePage, &error);
    if (!codePage) {
        *failure = BadUsage("--codepage", error);
        return false;
    }
    std::optional<int64_t> fixedTime;
    if (!FixedModificationTime(options, &fixedTime, failure))
        return false;
    Texts texts;
    if (!ConvertTexts(options, *codePage, &texts, failure))
        return false;
    Stub stub;
    if (!LoadStub(options.Stub, &stub, failure))
        return false;
    if (!options.ProductName.empty())
        SetVersionTexts(options.ProductName, &stub);

    fs::path output = PathFromUtf8(options.Output);
    if (!CheckOutputIsNoInput(output, options.Inputs, failure))
        return false;
    std::vector<PackJob> jobs;
    if (!CollectFiles(options, texts.SourceRoot, *codePage, fixedTime, &jobs, failure))
        return false;
    if (jobs.empty()) {
        std::string inputs;
        for (const std::string& input : options.Inputs)
            inputs += (inputs.empty() ? "" : ", ") + input;
        *failure = BadInput(inputs, "no files to pack");
        return false;
    }
    if (!SortAndCheckNames(&jobs, *codePage, failure))
        return false;

    TemporaryOutput temporary(output);
    if (!temporary.Open(failure))
        return false;
    File* file = temporary.Output();
    std::string outputName = Utf8FromPath(output);
    if (!file->Write(stub.Bytes.data(), stub.Bytes.size())) {
        *failure = BadInput(outputName, "cannot write: " + ErrorText(errno));
        return false;
    }

    uint64_t totalBytes = 0;
    for (const PackJob& job : jobs)
        totalBytes += job.Size;
    PackTotals totals;
    {
        ProgressLine progress(jobs.size(), totalBytes);
        Packer packer(options.Level, options.Jobs, *codePage);
        if (!packer.Write(jobs, file, outputName, PACKAGE_SIZE_MAX - (int64_t)stub.Bytes.size(),
                          [&](size_t files, uint64_t bytes) { progress.Update(files, bytes); }, &totals, failure))
            return false;
    }

    PackageDescriptor descriptor;
    memset(&descriptor, 0, sizeof descriptor);
    descriptor.RecordSize = DESCRIPTOR_RECORD_SIZE;
    descriptor.FormatVersion = DESCRIPTOR_FORMAT_VERSION;
    descriptor.DataOffset = (int32_t)stub.Bytes.size();
    descriptor.SegmentCount = (int32_t)jobs.size();
    descriptor.PackageSize = (int32_t)((int64_t)stub.Bytes.size() + totals.Bytes);
    descriptor.TotalBlocks = totals.TotalBlocks;
    memcpy(descriptor.Password, texts.Password.data(), texts.Password.size());
    memcpy(descriptor.SetupCommand, texts.SetupCommand.data(), texts.SetupCommand.size());
    memcpy(descriptor.ProductName, texts.ProductName.data(), texts.ProductName.size());
    memcpy(descriptor.SourceRoot, texts.SourceRoot.data(), texts.SourceRoot.size());
    ScrambleDescriptorTexts(&descriptor);
    unsigned char record[DESCRIPTOR_RECORD_SIZE];
    EncodeDescriptor(&descriptor, record);
    if (!file->Seek(stub.Layout.DescriptorOffset) || !file->Write(record, sizeof record)) {
        *failure = BadInput(outputName, "cannot write: " + ErrorText(errno));
        return false;
    }
    return temporary.Commit(descriptor.PackageSize, failure);
}

} // namespace

int RunBuild(const BuildOptions& options)
{
    Failure failure;
    if (!Build(options, &failure))
        return ReportFailure(failure);
    return EXIT_OK;
}
