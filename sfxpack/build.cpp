// sfxpack build: a stub plus every input file, one segment per file, in the
// order of their names' bytes, written beside the output and renamed into
// place. Everything that would make the package unusable, or fail when it is
// installed, is looked for first and reported all at once (Problems.h);
// only a package without a problem is written.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>

#include "CodePage.h"
#include "Commands.h"
#include "DosTime.h"
#include "File.h"
#include "InputTree.h"
#include "InstallLimits.h"
#include "Names.h"
#include "PackageFormat.h"
#include "Packer.h"
#include "Platform.h"
#include "Problems.h"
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

// Each text on its own: every one that fails is a problem of its own.
void ConvertTexts(const BuildOptions& options, const CodePage& codePage, Texts* texts, Problems* problems)
{
    Failure failure;
    auto convert = [&](const char* option, const char* what, const std::string& utf8, int fieldSize, bool secret,
                       std::string* ansi) {
        if (!ConvertText(option, what, utf8, fieldSize, codePage, secret, ansi, &failure)) {
            problems->Add(failure);
            ansi->clear(); // checked no further
        }
    };
    std::string password;
    bool given = false;
    if (!ResolvePassword(options.Password, &password, &given, &failure)) {
        problems->Add(failure);
        password.clear();
    }
    const char* passwordOption = !options.Password.File.empty() ? "--password-file"
                                 : options.Password.Text        ? "--password"
                                                                : "SFXPACK_PASSWORD";
    // An empty password makes a package without one: asked for on purpose
    // that would be a mistake, so only an empty SFXPACK_PASSWORD means none.
    if (given && password.empty() && (!options.Password.File.empty() || options.Password.Text))
        problems->Add(passwordOption, "the password is empty; leave the password out for a package without one");
    convert(passwordOption, "password", password, PASSWORD_FIELD_SIZE, true, &texts->Password);
    convert("--setup", "setup command", options.SetupCommand, SETUP_COMMAND_FIELD_SIZE, false, &texts->SetupCommand);
    convert("--product", "product name", options.ProductName, PRODUCT_NAME_FIELD_SIZE, false, &texts->ProductName);
    // The stub cuts the source root's length off every directory part, so
    // the root must end where a directory name ends: at a backslash.
    std::string root = options.SourceRoot;
    for (char& c : root)
        if (c == '/')
            c = '\\';
    if (!ConvertText("--source-root", "source root", root, SOURCE_ROOT_FIELD_SIZE, codePage, false,
                     &texts->SourceRoot, &failure)) {
        problems->Add(failure);
        texts->SourceRoot.clear();
        return;
    }
    if (!texts->SourceRoot.empty() && !EndsWithBackslash(texts->SourceRoot, codePage)) {
        texts->SourceRoot += '\\';
        if (texts->SourceRoot.size() > SOURCE_ROOT_FIELD_SIZE - 1)
            problems->Add("--source-root", "source root with its closing backslash is " +
                                               std::to_string(texts->SourceRoot.size()) +
                                               " bytes, the package format allows " +
                                               std::to_string(SOURCE_ROOT_FIELD_SIZE - 1));
    }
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

// One file found below an input, as a segment: its name in the code page,
// measured and checked by the stub's rule. A name part that Windows or the
// code page cannot hold is a problem of the folder that holds it, when it is
// a folder's.
void AddFile(const InputFile& file, const std::string& sourceRoot, const CodePage& codePage,
             const std::optional<int64_t>& fixedTime, std::vector<PackJob>* jobs, Problems* problems)
{
    PackJob job;
    job.Source = file.Source;
    job.DisplayName = Utf8FromPath(file.Source);
    job.Name = sourceRoot;
    for (size_t i = 0; i < file.Parts.size(); i++) {
        const std::string& utf8 = file.Parts[i];
        std::string subject = i + 1 == file.Parts.size() ? job.DisplayName : DescribeFolderOf(file, i);
        if (char c = ForbiddenNameCharacter(utf8)) {
            char shown[16];
            snprintf(shown, sizeof shown, "'%c'", c);
            if (c == '.' || c == ' ')
                problems->Add(subject, "\"" + utf8 + "\" ends in " + shown + ", which Windows drops from file names");
            else
                problems->Add(subject, std::string("name holds ") + shown + ", which Windows file names cannot");
            return;
        }
        std::string ansi;
        if (!codePage.FromUtf8(utf8, &ansi)) {
            // Every name is stored in the code page, and in UTF-8 beside it:
            // the stub writes a file under its UTF-8 name on every Windows,
            // but the code page must hold the name too.
            problems->Add(subject, "name \"" + utf8 + "\" cannot be written in code page " +
                                       std::to_string(codePage.Number()) +
                                       " (the stub writes file names in UTF-8 on every Windows, but each must be in "
                                       "the package's code page too: choose a --codepage that holds it)");
            return;
        }
        if (i > 0)
            job.Name += '\\';
        job.Name += ansi;
        job.EntryName = ansi;
    }
    if (job.Name.size() > SEGMENT_NAME_MAX) {
        problems->Add(job.DisplayName, "name is " + std::to_string(job.Name.size()) +
                                           " bytes, the package format allows " +
                                           std::to_string((int)SEGMENT_NAME_MAX));
        return;
    }
    // The stub's own rule, on the very name it will read.
    SegmentPlace place = PlaceSegment(job.Name, sourceRoot.size(), codePage);
    if (place.Result != NAME_SAFE) {
        problems->Add(job.DisplayName, DescribeNameRefusal(place, codePage, "the working directory"));
        return;
    }
    FileFacts facts;
    std::string error;
    if (!StatFile(file.Source, &facts, &error)) {
        problems->Add(job.DisplayName, "cannot read: " + error);
        return;
    }
    if (facts.Size > (uint64_t)PACKAGE_SIZE_MAX) {
        problems->Add(job.DisplayName, "is " + std::to_string(facts.Size) +
                                           " bytes; the package format takes files under 2 GiB");
        return;
    }
    job.Size = facts.Size;
    job.DosDateTime = fixedTime ? DosDateTimeOf(*fixedTime, false) : DosDateTimeOf(facts.ModificationTime, true);
    jobs->push_back(std::move(job));
}

// Every pair of files that would be one file on Windows, which ignores
// letter case.
void SortAndCheckNames(std::vector<PackJob>* jobs, const CodePage& codePage, Problems* problems)
{
    std::sort(jobs->begin(), jobs->end(), [](const PackJob& a, const PackJob& b) { return a.Name < b.Name; });
    std::map<std::string, const PackJob*> seen;
    for (const PackJob& job : *jobs) {
        auto inserted = seen.emplace(FoldCase(job.Name, codePage), &job);
        if (!inserted.second)
            problems->Add(job.DisplayName, "goes to the same place in the package as " +
                                               inserted.first->second->DisplayName);
    }
}

// The output may replace only a regular file, and never the stub it is
// built from.
void CheckOutput(const fs::path& output, const Stub* stub, Problems* problems)
{
    std::string refusal = RefuseToReplace(output);
    if (!refusal.empty())
        problems->Add(Utf8FromPath(output), refusal);
    std::error_code error;
    if (stub && fs::equivalent(output, stub->Path, error))
        problems->Add(Utf8FromPath(output), "is the stub that the package is built from");
}

// The stub runs the setup command's program part from the working
// directory, so it must be one of the package's files (CreateProcess adds
// ".exe" to a name without an extension), unless the package means a
// program that the target system has.
void CheckSetupProgram(const BuildOptions& options, const Texts& texts, const std::vector<PackJob>& jobs,
                       const CodePage& codePage, Problems* problems)
{
    if (texts.SetupCommand.empty() || options.SetupOutside)
        return;
    std::string_view program(texts.SetupCommand);
    program = program.substr(0, program.find(' '));
    std::string wanted;
    for (const std::string& part : SplitNameParts(program, codePage))
        wanted += (wanted.empty() ? "" : "\\") + part;
    wanted = FoldCase(wanted, codePage);
    std::string withExtension;
    if (SplitAtLastBackslash(wanted, codePage).File.find('.') == std::string_view::npos)
        withExtension = wanted + ".EXE";
    for (const PackJob& job : jobs) {
        std::string name = FoldCase(std::string_view(job.Name).substr(texts.SourceRoot.size()), codePage);
        if (name == wanted || name == withExtension)
            return;
    }
    std::string shown = options.SetupCommand.substr(0, options.SetupCommand.find(' '));
    problems->Add("--setup", "\"" + shown + "\" is not in the package, so the stub would have nothing to run; "
                             "--setup-outside allows a program that the target system has already");
}

// Seconds since 1970 for every file, from --mtime or SOURCE_DATE_EPOCH; the
// two take the same: decimal digits alone, from 0 to the last second a
// package can hold (times before 1980 are stored as its first moment).
bool FixedModificationTime(const BuildOptions& options, std::optional<int64_t>* time, Failure* failure)
{
    const char* source = "--mtime";
    std::string text;
    if (options.ModificationTime)
        text = *options.ModificationTime;
    else if (!Utf8Environment("SOURCE_DATE_EPOCH", &text) || text.empty())
        return true;
    else
        source = "SOURCE_DATE_EPOCH";
    // 2107-12-31 23:59:59 UTC.
    const int64_t LAST_SECOND = 4354819199;
    int64_t value = 0;
    bool valid = !text.empty() && text.size() <= 11;
    for (char c : text) {
        valid = valid && c >= '0' && c <= '9';
        if (valid)
            value = value * 10 + (c - '0');
    }
    if (!valid || value > LAST_SECOND) {
        *failure = BadUsage(source, "\"" + text + "\" is not a number of seconds from 0 to " +
                                        std::to_string(LAST_SECOND) + " (1970 to the end of 2107)");
        return false;
    }
    *time = value;
    return true;
}

// Where each input goes in the package; false for a DEST that is no folder
// of the package.
bool ListInputs(const BuildOptions& options, std::vector<InputSource>* inputs, Failure* failure)
{
    for (const std::string& input : options.Inputs)
        inputs->push_back(InputSource{input, {}, input});
    for (const auto& addition : options.Additions) {
        InputSource input{addition.first, {}, "--add " + addition.first + " " + addition.second};
        std::string error;
        if (!ParseDestination(addition.second, &input.Destination, &error)) {
            *failure = BadUsage("--add", error);
            return false;
        }
        inputs->push_back(std::move(input));
    }
    if (inputs->empty()) {
        *failure = BadUsage("", "nothing to pack: give an INPUT or --add SRC DEST");
        return false;
    }
    return true;
}

std::string JoinInputs(const std::vector<InputSource>& inputs)
{
    std::string text;
    for (const InputSource& input : inputs)
        text += (text.empty() ? "" : ", ") + input.Given;
    return text;
}

void WarnOfEmptyFolders(const std::vector<std::string>& folders, Problems* problems)
{
    if (folders.empty())
        return;
    std::string names;
    for (const std::string& folder : folders)
        names += (names.empty() ? "" : ", ") + folder;
    problems->Warn("", std::to_string(folders.size()) + (folders.size() == 1 ? " empty folder is" : " empty folders are") +
                           " left out, as a package holds files only: " + names);
}

bool WritePackage(const fs::path& output, const Stub& stub, const Texts& texts, const std::vector<PackJob>& jobs,
                  const BuildOptions& options, const CodePage& codePage, Failure* failure)
{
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
        Packer packer(options.Level, options.Jobs, codePage);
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
    // The checksum covers every byte, so it comes last.
    return temporary.Finish(descriptor.PackageSize, failure) &&
           WritePackageChecksum(temporary.Path(), stub.Layout, failure) && temporary.Commit(failure);
}

} // namespace

int RunBuild(const BuildOptions& options)
{
    // The command line first: a usage error stops at once.
    Failure failure;
    std::string error;
    std::unique_ptr<CodePage> codePage = CodePage::Open(options.CodePage, &error);
    if (!codePage)
        return ReportFailure(BadUsage("--codepage", error));
    std::optional<int64_t> fixedTime;
    std::vector<InputSource> inputs;
    if (!FixedModificationTime(options, &fixedTime, &failure) || !ListInputs(options, &inputs, &failure))
        return ReportFailure(failure);
    ExcludeList excludes;
    for (const std::string& pattern : options.Excludes) {
        if (!excludes.Add(pattern, &error))
            return ReportFailure(BadUsage("--exclude", error));
    }

    Problems problems;
    Texts texts;
    ConvertTexts(options, *codePage, &texts, &problems);
    Stub stub;
    bool stubLoaded = LoadStub(options.Stub, options.Arch, options.Stub.empty() || options.ArchGiven, &stub, &failure);
    if (!stubLoaded)
        problems.Add(failure);
    else if (!options.ProductName.empty())
        SetVersionTexts(options.ProductName, &stub);
    fs::path output = PathFromUtf8(options.Output);
    CheckOutput(output, stubLoaded ? &stub : nullptr, &problems);

    TreeOptions treeOptions;
    treeOptions.Excludes = &excludes;
    treeOptions.FollowLinks = options.FollowLinks;
    treeOptions.Output = output;
    InputTree tree;
    size_t before = problems.Count();
    CollectInputs(inputs, treeOptions, &tree, &problems);
    if (tree.Files.empty() && problems.Count() == before)
        problems.Add(JoinInputs(inputs), "no files to pack");
    if (!tree.Files.empty())
        WarnOfEmptyFolders(tree.EmptyFolders, &problems);

    std::vector<PackJob> jobs;
    for (const InputFile& file : tree.Files)
        AddFile(file, texts.SourceRoot, *codePage, fixedTime, &jobs, &problems);
    SortAndCheckNames(&jobs, *codePage, &problems);
    CheckSetupProgram(options, texts, jobs, *codePage, &problems);
    std::vector<InstallPath> paths;
    for (const PackJob& job : jobs) {
        SegmentPlace place = PlaceSegment(job.Name, texts.SourceRoot.size(), *codePage);
        paths.push_back(InstallPath{job.DisplayName, job.DisplayName, place.Subdirectory.size(), place.File.size()});
    }
    CheckInstallLimits(texts.SetupCommand, "--setup", paths, options.TempLength, &problems);

    if (!problems.Empty())
        return problems.Report("no package written");
    if (!WritePackage(output, stub, texts, jobs, options, *codePage, &failure)) {
        problems.Report("");
        return ReportFailure(failure);
    }
    return problems.Report("");
}
