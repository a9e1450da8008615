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
#include <memory>

#include "format/DosTime.h"
#include "format/PackageFormat.h"
#include "format/SetupCommandLine.h"
#include "sfxpack/Commands.h"
#include "sfxpack/names/AnsiCodePages.h"
#include "sfxpack/names/CodePage.h"
#include "sfxpack/names/Compose.h"
#include "sfxpack/names/Names.h"
#include "sfxpack/pack/InputTree.h"
#include "sfxpack/pack/PackageOutput.h"
#include "sfxpack/pack/Packer.h"
#include "sfxpack/pack/ProgressLine.h"
#include "sfxpack/pack/StubResources.h"
#include "sfxpack/package/InstallLimits.h"
#include "sfxpack/package/PackageReader.h"
#include "sfxpack/package/SetupProgram.h"
#include "sfxpack/package/Stub.h"
#include "sfxpack/platform/File.h"
#include "sfxpack/platform/Platform.h"
#include "sfxpack/Problems.h"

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

// *clamped is set for a time before 1980 or after 2107, which is stored as
// the nearest one a package can hold.
uint32_t DosDateTimeOf(int64_t epochSeconds, bool local, bool* clamped = nullptr)
{
    CalendarTime time;
    if (local)
        LocalCalendarTime(epochSeconds, &time);
    else
        CalendarFromEpochSeconds(epochSeconds, &time);
    if (clamped)
        *clamped = time.Year < DOS_YEAR_MIN || time.Year > DOS_YEAR_MAX;
    return CombineDosDateTime(EncodeDosDate(&time), EncodeDosTime(&time));
}

// One file found below an input, as a segment: its name in the code page,
// measured and checked by the stub's rule. A name part that Windows or the
// code page cannot hold is a problem of the folder that holds it, when it is
// a folder's. A name that the code page holds only composed (NFC; trees
// from macOS hold names decomposed) is composed. The files whose time was
// clamped are added to *clamped.
// A name that another kind of Windows cannot hold in its ANSI code page is
// a warning: the stub writes it there all the same, but a program that
// uses the ANSI calls cannot open it.
void AddFile(const InputFile& file, const std::string& sourceRoot, const CodePage& codePage,
             const std::optional<int64_t>& fixedTime, AnsiCodePages* ansiCodePages, std::vector<PackJob>* jobs,
             std::vector<std::string>* clamped, Problems* problems)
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
        if (!codePage.FromUtf8(utf8, &ansi) && !codePage.FromUtf8(ComposeUtf8(utf8), &ansi)) {
            // Every name is stored in the code page, and in UTF-8 beside it:
            // the stub writes a file under its UTF-8 name on every Windows,
            // but the code page must hold the name too.
            problems->Add(subject, "name \"" + utf8 + "\" cannot be written in code page " +
                                       std::to_string(codePage.Number()) +
                                       " (the stub writes file names in UTF-8 on every Windows, but each must be in "
                                       "the package's code page too: choose a --codepage that holds it)");
            return;
        }
        const std::vector<int>& lacking = ansiCodePages->Lacking(utf8);
        if (!lacking.empty())
            problems->Warn(subject, "name \"" + utf8 + "\" is outside the ANSI code page of " +
                                        DescribeAnsiSystems(lacking) +
                                        ": the stub writes it there, but a program that uses the ANSI calls (an ANSI "
                                        "setup program) cannot open it there");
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
    job.ReadOnly = facts.ReadOnly;
    bool outOfRange = false;
    int64_t time = fixedTime ? *fixedTime : facts.ModificationTime;
    job.DosDateTime = DosDateTimeOf(time, !fixedTime, &outOfRange);
    if (outOfRange && !fixedTime)
        clamped->push_back(job.DisplayName);
    // The exact time goes beside the DOS time where it is the time that one
    // stands for (not one clamped to 1980 or 2107) and the field holds it.
    if (!outOfRange && time >= 0 && time <= INT32_MAX)
        job.ModificationTime = (int32_t)time;
    jobs->push_back(std::move(job));
}

// Every pair of files that would be one file on Windows, which ignores
// letter case. One file that two inputs bring to the same place (a path
// given twice, a folder and a file in it) is packed once.
void SortAndCheckNames(std::vector<PackJob>* jobs, const CodePage& codePage, Problems* problems)
{
    std::stable_sort(jobs->begin(), jobs->end(), [](const PackJob& a, const PackJob& b) { return a.Name < b.Name; });
    std::vector<PackJob> kept;
    std::map<std::string, size_t> seen;
    for (PackJob& job : *jobs) {
        auto inserted = seen.emplace(FoldCase(job.Name, codePage), kept.size());
        if (inserted.second) {
            kept.push_back(std::move(job));
            continue;
        }
        const PackJob& first = kept[inserted.first->second];
        std::error_code error;
        if (first.Name == job.Name && fs::equivalent(first.Source, job.Source, error))
            problems->Warn(job.DisplayName, "is given twice" +
                                                (job.DisplayName == first.DisplayName ? std::string()
                                                                                      : " (as " + first.DisplayName + ")") +
                                                "; packed once");
        else
            problems->Add(job.DisplayName, "goes to the same place in the package as " + first.DisplayName);
    }
    *jobs = std::move(kept);
}

// The output may replace only a regular file, and never a file that the
// build reads (the stub, the password file, the lists of names), in a
// folder the build can write to. A read-only one is replaced all the same,
// with a warning (the package keeps its mode).
void CheckOutput(const BuildOptions& options, const fs::path& output, const Stub* stub, Problems* problems)
{
    std::string name = Utf8FromPath(output);
    if (options.Output == "-") {
        if (StdoutIsTerminal())
            problems->Add("-o -", "standard output is a terminal; send it to a file or a pipe");
        return;
    }
    std::string refusal = RefuseToReplace(output);
    if (!refusal.empty())
        problems->Add(name, refusal);
    std::error_code error;
    if (stub && fs::equivalent(output, stub->Path, error))
        problems->Add(name, "is the stub that the package is built from");
    auto readBy = [&](const std::string& file, const std::string& option) {
        std::error_code sameError;
        if (!file.empty() && file != "-" && fs::equivalent(output, PathFromUtf8(file), sameError))
            problems->Add(name, "is the file of " + option + ", which the build would overwrite");
    };
    readBy(options.Password.File, "--password-file");
    readBy(options.Resources.Icon, "--icon");
    for (const std::string& file : options.FilesFrom)
        readBy(file, "--files-from");
    for (const std::string& file : options.ExcludesFrom)
        readBy(file, "--exclude-from");
    if (!refusal.empty())
        return;
    std::string why;
    if (!CheckOutputFolder(output, &why))
        problems->Add(name, why);
    else if (IsReadOnlyFile(output))
        problems->Warn(name, "is read-only; it is replaced all the same, and the package is read-only too");
}

// What the build can tell before it writes: with every file stored (level
// 0) the package's size is known, and any level stores at most that much.
void CheckPackageSize(const std::vector<PackJob>& jobs, const Stub& stub, int level, const CodePage& codePage,
                      Problems* problems)
{
    if (level != 0)
        return;
    uint64_t total = stub.Bytes.size();
    for (const PackJob& job : jobs) {
        uint64_t archive = StoredArchiveSize(job, codePage);
        if (archive > (uint64_t)PACKAGE_SIZE_MAX)
            problems->Add(job.DisplayName, "its archive would be " + std::to_string(archive) +
                                               " bytes, stored; the package format allows " +
                                               std::to_string((int)PACKAGE_SIZE_MAX));
        total += SEGMENT_FIXED_SIZE + job.Name.size() + archive;
    }
    if (total > (uint64_t)PACKAGE_SIZE_MAX)
        problems->Add("", "the package would be " + std::to_string(total) + " bytes with every file stored (" +
                              Plural(jobs.size(), "file") + "); the package format allows " + std::to_string((int)PACKAGE_SIZE_MAX));
}

// The stub starts a program of the package from the working directory and
// any other from the system: a name alone from the system folder, a full
// path as it stands. A program that the package lacks is the system's only
// with --setup-outside; a path with folders that it lacks, the stub looks
// for below the working directory all the same, where it cannot be.
void CheckSetupProgram(const BuildOptions& options, const SetupProgram& setup, Problems* problems)
{
    if (setup.Command.empty() || setup.InPackage)
        return;
    std::string shown = options.SetupCommand.substr(0, (size_t)SetupProgramLength(options.SetupCommand.c_str()));
    if (setup.Unreachable())
        problems->Add("--setup", "\"" + shown + "\" is not in the package, and the stub looks for a path with "
                                 "folders below its working directory, which holds only the package's files; a "
                                 "program of the target system takes its full path (C:\\...) or its name alone, "
                                 "from the system folder");
    else if (!options.SetupOutside)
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

// The lines of a list of names (--files-from, --exclude-from; "-" is
// standard input), without their line ends; empty lines, and with comments
// those that start with '#', are passed over.
bool ReadNameList(const char* option, const std::string& name, bool comments, std::vector<std::string>* lines,
                  Failure* failure)
{
    std::string text, error;
    if (name == "-") {
        char buffer[1 << 16];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, stdin)) > 0)
            text.append(buffer, got);
        if (ferror(stdin)) {
            *failure = BadInput(std::string(option) + " -", "cannot read standard input: " + ErrorText(errno));
            return false;
        }
    } else if (!ReadWholeFile(PathFromUtf8(name), &text, &error)) {
        *failure = BadInput(name, std::string("cannot read the list of ") + option + ": " + error);
        return false;
    }
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && !(comments && line[0] == '#'))
            lines->push_back(std::move(line));
        start = end + 1;
    }
    return true;
}

// Where each input goes in the package; false for a DEST that is no folder
// of the package. listed: the INPUTs of --files-from.
bool ListInputs(const BuildOptions& options, const std::vector<std::string>& listed,
                std::vector<InputSource>* inputs, Failure* failure)
{
    for (const std::string& input : options.Inputs)
        inputs->push_back(InputSource{input, {}, input});
    for (const std::string& input : listed)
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
        *failure = BadUsage("", "nothing to pack: give an INPUT, --files-from FILE or --add SRC DEST");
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

// What "no files to pack" adds when --include may be why.
std::string NoneIncluded(const std::vector<std::string>& includes)
{
    std::string text;
    for (const std::string& pattern : includes)
        text += (text.empty() ? ": no file matches --include '" : "', '") + pattern;
    return text.empty() ? text : text + "'";
}

void WarnOfClampedTimes(const std::vector<std::string>& files, Problems* problems)
{
    if (files.empty())
        return;
    std::string names;
    for (size_t i = 0; i < files.size() && i < 5; i++)
        names += (names.empty() ? "" : ", ") + files[i];
    if (files.size() > 5)
        names += ", ...";
    problems->Warn("", Plural(files.size(), "file has a time", "files have times") +
                           " before 1980 or after 2107, stored as the nearest a package holds: " + names);
}

void WarnOfEmptyFolders(const std::vector<std::string>& folders, Problems* problems)
{
    if (folders.empty())
        return;
    std::string names;
    for (const std::string& folder : folders)
        names += (names.empty() ? "" : ", ") + folder;
    problems->Warn("", Plural(folders.size(), "empty folder is", "empty folders are") +
                           " left out, as a package holds files only: " + names);
}

// The package's descriptor, texts scrambled: the stub it starts from, then
// the segments that the packer wrote after it.
PackageDescriptor DescribePackage(const Stub& stub, const Texts& texts, size_t segmentCount,
                                  const PackTotals& totals)
{
    PackageDescriptor descriptor;
    memset(&descriptor, 0, sizeof descriptor);
    descriptor.RecordSize = DESCRIPTOR_RECORD_SIZE;
    descriptor.FormatVersion = DESCRIPTOR_FORMAT_VERSION;
    descriptor.DataOffset = (int32_t)stub.Bytes.size();
    descriptor.SegmentCount = (int32_t)segmentCount;
    descriptor.PackageSize = (int32_t)((int64_t)stub.Bytes.size() + totals.Bytes);
    descriptor.TotalBlocks = totals.TotalBlocks;
    memcpy(descriptor.Password, texts.Password.data(), texts.Password.size());
    memcpy(descriptor.SetupCommand, texts.SetupCommand.data(), texts.SetupCommand.size());
    memcpy(descriptor.ProductName, texts.ProductName.data(), texts.ProductName.size());
    memcpy(descriptor.SourceRoot, texts.SourceRoot.data(), texts.SourceRoot.size());
    ScrambleDescriptorTexts(&descriptor);
    return descriptor;
}

uint64_t TotalSize(const std::vector<PackJob>& jobs)
{
    uint64_t total = 0;
    for (const PackJob& job : jobs)
        total += job.Size;
    return total;
}

// Every job's segment at the output's position, after the stub, with the
// progress line (--verbose: a line for each file instead).
bool PackSegments(const std::vector<PackJob>& jobs, const BuildOptions& options, const CodePage& codePage,
                  const Stub& stub, PackageOutput* output, PackTotals* totals, Failure* failure)
{
    ProgressLine progress(jobs.size(), TotalSize(jobs), !options.Quiet && !options.Verbose);
    Packer packer(options.Level, options.Jobs, codePage);
    auto report = [&](size_t files, uint64_t bytes) {
        progress.Update(files, bytes);
        if (options.Verbose) {
            const PackJob& job = jobs[files - 1];
            fprintf(stderr, "sfxpack: packed %s (%s, %s)\n", DisplayText(codePage, job.Name).c_str(),
                    job.DisplayName.c_str(), Plural(job.Size, "byte").c_str());
        }
    };
    return packer.Write(jobs, output->Output(), output->Name(), PACKAGE_SIZE_MAX - (int64_t)stub.Bytes.size(), report,
                        totals, failure);
}

// The stub, the segments, the descriptor written into the stub, the
// checksum; then the package goes into place.
bool WritePackage(const fs::path& path, const Stub& stub, const Texts& texts, const std::vector<PackJob>& jobs,
                  const BuildOptions& options, const CodePage& codePage, Failure* failure)
{
    PackageOutput output(path, options.Output == "-");
    if (!output.Open(failure))
        return false;
    File* file = output.Output();
    if (!file->Write(stub.Bytes.data(), stub.Bytes.size())) {
        *failure = BadInput(output.Name(), "cannot write: " + ErrorText(errno));
        return false;
    }
    PackTotals totals;
    if (!PackSegments(jobs, options, codePage, stub, &output, &totals, failure))
        return false;
    PackageDescriptor descriptor = DescribePackage(stub, texts, jobs.size(), totals);
    unsigned char record[DESCRIPTOR_RECORD_SIZE];
    EncodeDescriptor(&descriptor, record);
    if (!file->Seek(stub.Layout.DescriptorOffset) || !file->Write(record, sizeof record)) {
        *failure = BadInput(output.Name(), "cannot write: " + ErrorText(errno));
        return false;
    }
    if (!output.Complete(descriptor.PackageSize, stub.Layout, failure))
        return false;
    if (options.Verbose)
        fprintf(stderr, "sfxpack: wrote %s: %s, %s of files in a package of %s\n", output.Name().c_str(),
                Plural(jobs.size(), "file").c_str(), Plural(TotalSize(jobs), "byte").c_str(),
                Plural((uint64_t)descriptor.PackageSize, "byte").c_str());
    return true;
}

// What the command line gives the build, read before anything else is
// looked at: a usage error in any of it stops at once.
struct BuildInputs {
    std::unique_ptr<CodePage> Page;
    std::optional<int64_t> FixedTime; // --mtime or SOURCE_DATE_EPOCH
    std::vector<InputSource> Inputs;
    ExcludeList Excludes, Includes;
};

bool ReadBuildInputs(const BuildOptions& options, BuildInputs* inputs, Failure* failure)
{
    std::string error;
    inputs->Page = CodePage::Open(options.CodePage, &error);
    if (!inputs->Page) {
        *failure = BadUsage("--codepage", error);
        return false;
    }
    std::vector<std::string> listed, patterns = options.Excludes;
    for (const std::string& list : options.FilesFrom)
        if (!ReadNameList("--files-from", list, false, &listed, failure))
            return false;
    for (const std::string& list : options.ExcludesFrom)
        if (!ReadNameList("--exclude-from", list, true, &patterns, failure))
            return false;
    if (!FixedModificationTime(options, &inputs->FixedTime, failure) ||
        !ListInputs(options, listed, &inputs->Inputs, failure))
        return false;
    for (const std::string& pattern : patterns) {
        if (!inputs->Excludes.Add(pattern, &error)) {
            *failure = BadUsage("--exclude", error);
            return false;
        }
    }
    for (const std::string& pattern : options.Includes) {
        if (!inputs->Includes.Add(pattern, &error)) {
            *failure = BadUsage("--include", error);
            return false;
        }
    }
    return true;
}

// The stub the package starts from, with the vendor's resources put into
// it; false when there is no stub to build on (a problem says why).
bool PrepareStub(const BuildOptions& options, Stub* stub, Problems* problems)
{
    Failure failure;
    bool loaded = LoadStub(options.Stub, options.Arch, options.Stub.empty() || options.ArchGiven, stub, &failure);
    if (!loaded)
        problems->Add(failure);
    ApplyStubResources(options.Resources, options.ProductName, loaded ? stub : nullptr, problems);
    return loaded;
}

// The files below the inputs as segments: named in the code page, checked
// by the stub's rule, in the order of their names, each place once.
std::vector<PackJob> CollectJobs(const BuildOptions& options, const BuildInputs& inputs, const fs::path& output,
                                 const std::string& sourceRoot, Problems* problems)
{
    TreeOptions treeOptions;
    treeOptions.Excludes = &inputs.Excludes;
    treeOptions.Includes = &inputs.Includes;
    treeOptions.FollowLinks = options.FollowLinks;
    if (options.Output != "-") {
        treeOptions.Output = output;
        PackageReader earlier;
        Failure ignored;
        std::error_code existsError;
        treeOptions.OutputIsPackage = fs::is_regular_file(output, existsError) && earlier.Open(output, &ignored);
    } else {
        // Standard output sent to a file below an input: that file is the
        // output, where the system gives standard output a name.
        treeOptions.Output = StandardOutputName();
        treeOptions.OutputShown = "standard output";
    }
    InputTree tree;
    size_t before = problems->Count();
    CollectInputs(inputs.Inputs, treeOptions, &tree, problems);
    if (tree.Files.empty() && problems->Count() == before)
        problems->Add(JoinInputs(inputs.Inputs), "no files to pack" + NoneIncluded(options.Includes));
    if (!tree.Files.empty())
        WarnOfEmptyFolders(tree.EmptyFolders, problems);

    std::vector<PackJob> jobs;
    std::vector<std::string> clamped;
    AnsiCodePages ansiCodePages;
    for (const InputFile& file : tree.Files)
        AddFile(file, sourceRoot, *inputs.Page, inputs.FixedTime, &ansiCodePages, &jobs, &clamped, problems);
    WarnOfClampedTimes(clamped, problems);
    SortAndCheckNames(&jobs, *inputs.Page, problems);
    return jobs;
}

// What the package needs of the machine it is installed on: its setup
// program, and room in the stub's buffers for its command line and paths.
void CheckInstall(const BuildOptions& options, const Texts& texts, const std::vector<PackJob>& jobs,
                  const CodePage& codePage, Problems* problems)
{
    std::vector<InstallPath> paths;
    std::vector<std::string> relativeNames;
    for (const PackJob& job : jobs) {
        SegmentPlace place = PlaceSegment(job.Name, texts.SourceRoot.size(), codePage);
        paths.push_back(InstallPath{job.DisplayName, job.DisplayName, place.Subdirectory.size(), place.File.size()});
        relativeNames.push_back(std::string(place.Subdirectory) + std::string(place.File));
    }
    SetupProgram setup = FindSetupProgram(texts.SetupCommand, relativeNames, codePage);
    CheckSetupProgram(options, setup, problems);
    CheckInstallLimits(setup, "--setup", paths, options.TempLength, problems);
}

} // namespace

int RunBuild(const BuildOptions& options)
{
    BuildInputs inputs;
    Failure failure;
    if (!ReadBuildInputs(options, &inputs, &failure))
        return ReportFailure(failure);
    const CodePage& codePage = *inputs.Page;

    // Everything that can be known before writing, each fault a problem,
    // reported all at once.
    Problems problems;
    problems.SetQuiet(options.Quiet);
    problems.SetWarningsAsErrors(options.WarningsAsErrors);
    Texts texts;
    ConvertTexts(options, codePage, &texts, &problems);
    Stub stub;
    bool stubLoaded = PrepareStub(options, &stub, &problems);
    fs::path output = PathFromUtf8(options.Output);
    CheckOutput(options, output, stubLoaded ? &stub : nullptr, &problems);
    std::vector<PackJob> jobs = CollectJobs(options, inputs, output, texts.SourceRoot, &problems);
    if (stubLoaded)
        CheckPackageSize(jobs, stub, options.Level, codePage, &problems);
    CheckInstall(options, texts, jobs, codePage, &problems);
    if (!problems.Empty())
        return problems.Report("no package written");

    // What fails while writing is counted as every other problem.
    if (!WritePackage(output, stub, texts, jobs, options, codePage, &failure)) {
        problems.Add(failure);
        return problems.Report("no package written");
    }
    return problems.Report("");
}
