// sfxpack build: a stub plus every input file, one segment per file, in the
// order of their names' bytes, written beside the output and renamed into
// place.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "CodePage.h"
#include "Commands.h"
#include "DosTime.h"
#include "File.h"
#include "Names.h"
#include "PackageFormat.h"
#include "Packer.h"
#include "PeResource.h"
#include "Platform.h"
#include "VersionInfo.h"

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

struct Stub {
    std::string Bytes;
    PeLayout Layout;
};

bool LoadStub(const BuildOptions& options, Stub* stub, Failure* failure)
{
    fs::path path = options.Stub.empty() ? ExecutablePath().parent_path() / "sfxstub.exe" : PathFromUtf8(options.Stub);
    std::string name = Utf8FromPath(path);
    std::string error;
    if (!ReadWholeFile(path, &stub->Bytes, &error)) {
        *failure = BadInput(name, "cannot read the stub: " + error);
        return false;
    }
    if (stub->Bytes.size() >= (size_t)PACKAGE_SIZE_MAX) {
        *failure = BadInput(name, "the stub is 2 GiB or more");
        return false;
    }
    const unsigned char* data = (const unsigned char*)stub->Bytes.data();
    int result = LocatePeLayout(data, (uint32_t)stub->Bytes.size(), &stub->Layout);
    if (result != PE_OK) {
        *failure = BadInput(name, std::string("not a usable stub: ") + DescribePeResult(result));
        return false;
    }
    const PeLayout& layout = stub->Layout;
    if (layout.DescriptorSize < DESCRIPTOR_RECORD_SIZE) {
        *failure = BadInput(name, "not a usable stub: the descriptor resource is " +
                                      std::to_string(layout.DescriptorSize) + " bytes, not " +
                                      std::to_string((int)DESCRIPTOR_RECORD_SIZE));
        return false;
    }
    for (int i = 0; i < DESCRIPTOR_RECORD_SIZE; i++) {
        if (data[layout.DescriptorOffset + i] != 0) {
            *failure = BadInput(name, "not a usable stub: its descriptor is filled in (is it a package already?)");
            return false;
        }
    }
    if (layout.CertificateOffset != 0 || layout.CertificateSize != 0) {
        *failure = BadInput(name, "not a usable stub: it is signed; sign the package after building it instead");
        return false;
    }
    if (stub->Bytes.size() != layout.ImageEnd) {
        *failure = BadInput(name, stub->Bytes.size() > layout.ImageEnd
                                      ? "not a usable stub: it has " +
                                            std::to_string(stub->Bytes.size() - layout.ImageEnd) +
                                            " bytes after its image (is it a package already?)"
                                      : "not a usable stub: the file ends inside its image");
        return false;
    }
    return true;
}

// Explorer's properties (and the elevation prompt) show the version
// information's product name and file description. The stub pads both to a
// fixed size, so the package's product name goes over them in place
// wherever it fits; a stub without such a field, or with one too small,
// keeps its own text there.
void SetVersionTexts(const std::string& productUtf8, std::string* stubBytes)
{
    unsigned char* data = (unsigned char*)&(*stubBytes)[0];
    uint32_t size = (uint32_t)stubBytes->size();
    for (const char* key : {"ProductName", "FileDescription"}) {
        VersionString field;
        if (LocateVersionString(data, size, key, &field) != VERSION_OK || field.Capacity == 0)
            continue;
        std::vector<uint16_t> text(field.Capacity - 1);
        int length = Utf16FromUtf8(productUtf8.data(), (uint32_t)productUtf8.size(), text.data(),
                                   (uint32_t)text.size());
        if (length >= 0)
            WriteVersionString(data, size, &field, text.data(), (uint32_t)length);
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

// The output is written beside its target under another name; unless
// committed, the destructor removes it.
class TemporaryOutput {
public:
    explicit TemporaryOutput(const fs::path& target)
        : target_(target),
          path_(target.parent_path() /
                PathFromUtf8("." + Utf8FromPath(target.filename()) + "." + std::to_string(ProcessId()) + ".part"))
    {
    }
    ~TemporaryOutput()
    {
        if (!committed_) {
            std::string ignored;
            file_.Close(&ignored);
            std::error_code error;
            fs::remove(path_, error);
        }
    }
    bool Open(Failure* failure)
    {
        std::string error;
        if (!file_.Open(path_, File::CREATE, &error)) {
            *failure = BadInput(Utf8FromPath(target_), "cannot create: " + error);
            return false;
        }
        return true;
    }
    File* Output() { return &file_; }
    bool Commit(int64_t size, Failure* failure)
    {
        std::string error;
        if (!file_.Close(&error)) {
            *failure = BadInput(Utf8FromPath(target_), "cannot write: " + error);
            return false;
        }
        std::error_code resizeError;
        fs::resize_file(path_, (uintmax_t)size, resizeError);
        if (resizeError) {
            *failure = BadInput(Utf8FromPath(target_), "cannot write: " + resizeError.message());
            return false;
        }
        if (!ReplaceFileWith(path_, target_, &error)) {
            *failure = BadInput(Utf8FromPath(target_), error);
            return false;
        }
        committed_ = true;
        return true;
    }

private:
    fs::path target_;
    fs::path path_;
    File file_;
    bool committed_ = false;
};

// A line on stderr, rewritten in place, for jobs that run longer than a
// moment on a terminal.
class ProgressLine {
public:
    ProgressLine(size_t files, uint64_t bytes)
        : files_(files), bytes_(bytes), enabled_(StderrIsTerminal()), start_(std::chrono::steady_clock::now())
    {
    }
    ~ProgressLine()
    {
        if (shown_)
            fprintf(stderr, "\r%*s\r", (int)width_, "");
    }
    void Update(size_t files, uint64_t bytes)
    {
        if (!enabled_)
            return;
        auto now = std::chrono::steady_clock::now();
        if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200))
            return;
        last_ = now;
        std::string line = "sfxpack: " + std::to_string(files) + " of " + std::to_string(files_) + " files, " +
                           std::to_string(bytes >> 20) + " of " + std::to_string(bytes_ >> 20) + " MB";
        if (line.size() > width_)
            width_ = line.size();
        fprintf(stderr, "\r%s", line.c_str());
        fflush(stderr);
        shown_ = true;
    }

private:
    size_t files_;
    uint64_t bytes_;
    bool enabled_;
    bool shown_ = false;
    size_t width_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_{};
};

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
    if (!LoadStub(options, &stub, failure))
        return false;
    if (!options.ProductName.empty())
        SetVersionTexts(options.ProductName, &stub.Bytes);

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
        Packer packer(options.Level, options.Jobs);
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
