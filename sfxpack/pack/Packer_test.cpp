#include "sfxpack/pack/Packer.h"

#include <string.h>

#include <random>

#include <gtest/gtest.h>
#include <zlib.h>

#include "format/ByteOrder.h"
#include "format/PackageFormat.h"
#include "format/Scramble.h"
#include "format/ZipReader.h"
#include "format/ZipWriter.h"

namespace {

// A folder below the test's temporary directory, removed afterwards.
class Scratch {
public:
    Scratch()
    {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        path_ = fs::temp_directory_path() / ("sfxpack-" + std::string(info->name()) + "-" + std::to_string(ProcessId()));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~Scratch() { fs::remove_all(path_); }
    fs::path Write(const std::string& name, const std::string& bytes) const
    {
        fs::path path = path_ / name;
        File file;
        std::string error;
        EXPECT_TRUE(file.Open(path, File::CREATE, &error)) << error;
        EXPECT_TRUE(file.Write(bytes.data(), bytes.size()));
        EXPECT_TRUE(file.Close(&error)) << error;
        return path;
    }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size + 3, '\0');
    for (size_t i = 0; i < size; i += 4) {
        uint32_t value = random();
        memcpy(&bytes[i], &value, 4);
    }
    bytes.resize(size);
    return bytes;
}

// Text that deflates well but not trivially.
std::string TextBytes(size_t size, unsigned seed)
{
    static const char* words[] = {"setup ", "package ", "segment ", "archive ", "stub ", "\r\n", "descriptor "};
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < size)
        text += words[random() % 7];
    text.resize(size);
    return text;
}

const CodePage& Page(int number)
{
    static std::unique_ptr<CodePage> pages[2];
    std::unique_ptr<CodePage>& page = pages[number == 932];
    if (!page) {
        std::string error;
        page = CodePage::Open(number, &error);
        EXPECT_TRUE(page) << error;
    }
    return *page;
}

PackJob JobFor(const fs::path& path, const std::string& name, uint64_t size)
{
    PackJob job;
    job.Source = path;
    job.DisplayName = path.string();
    job.Name = name;
    job.EntryName = name.substr(name.rfind('\\') + 1);
    job.Size = size;
    job.DosDateTime = CombineDosDateTime(0x5021, 0x1823); // 2020-01-01 03:01:06
    return job;
}

struct MemorySource {
    const std::string* Bytes;
    size_t Position = 0;
    static int Open(void* c) { return ((MemorySource*)c)->Position = 0, 0; }
    static int64_t Size(void* c) { return (int64_t)((MemorySource*)c)->Bytes->size(); }
    static int Seek(void* c, uint32_t offset)
    {
        MemorySource* s = (MemorySource*)c;
        if (offset > s->Bytes->size())
            return -1;
        s->Position = offset;
        return 0;
    }
    static int Read(void* c, unsigned char* buffer, int length)
    {
        MemorySource* s = (MemorySource*)c;
        size_t n = std::min((size_t)length, s->Bytes->size() - s->Position);
        memcpy(buffer, s->Bytes->data() + s->Position, n);
        s->Position += n;
        return (int)n;
    }
};

struct MemoryTarget {
    std::string Name;
    std::string Data;
    int Created = 0;
    static int Create(void* c, const ZipEntry* entry, const uint16_t*, int)
    {
        MemoryTarget* t = (MemoryTarget*)c;
        t->Name.assign(entry->Name, entry->NameLength);
        t->Created++;
        return ZIP_OK;
    }
    static int Write(void* c, const unsigned char* data, int length)
    {
        ((MemoryTarget*)c)->Data.append((const char*)data, (size_t)length);
        return 0;
    }
    static int Finish(void*, const ZipEntry*) { return 0; }
};

struct Unpacked {
    std::string Name;      // descrambled segment name
    uint32_t DosDateTime = 0;
    std::string Archive;   // the archive's bytes
    int Result = 0;        // of expanding it
    std::string EntryName;
    std::string Data;
    ZipEntry Entry{};
};

// Decodes one segment from its bytes and expands its archive in memory.
Unpacked Unpack(const std::string& segment)
{
    Unpacked out;
    const unsigned char* bytes = (const unsigned char*)segment.data();
    int32_t nameLength = 0;
    int32_t archiveSize = 0;
    EXPECT_GE(segment.size(), (size_t)SEGMENT_FIXED_SIZE);
    EXPECT_EQ(DecodeSegmentNameLength(bytes, &nameLength), SEGMENT_DECODE_OK);
    size_t consumed = SEGMENT_FIXED_SIZE + (size_t)nameLength;
    if (consumed > segment.size())
        return out;
    EXPECT_EQ(DecodeSegmentSizes(bytes + SEGMENT_NAME_LENGTH_SIZE + nameLength, &out.DosDateTime, &archiveSize),
              SEGMENT_DECODE_OK);
    EXPECT_EQ(consumed + (size_t)archiveSize, segment.size());
    std::string name = segment.substr(SEGMENT_NAME_LENGTH_SIZE, (size_t)nameLength);
    DescrambleBytes((unsigned char*)&name[0], nameLength);
    out.Name = name;
    out.Archive = segment.substr(consumed);

    MemorySource source{&out.Archive};
    ZipSource zipSource{&source, MemorySource::Open, MemorySource::Size, MemorySource::Seek,
                        MemorySource::Read};
    MemoryTarget target;
    ZipTarget zipTarget{};
    zipTarget.Context = &target;
    zipTarget.Create = MemoryTarget::Create;
    zipTarget.Write = MemoryTarget::Write;
    zipTarget.Finish = MemoryTarget::Finish;
    std::unique_ptr<ZipArchive> archive(new ZipArchive);
    ZipInitArchive(archive.get(), &zipSource);
    ZipEntryList list;
    ZipInitEntryList(&list);
    ZipReadDirectory(archive.get(), &list);
    out.Result = ZipExtractAll(archive.get(), &list, &zipTarget);
    if (list.Count > 0) {
        out.Entry = list.Entries[0];
        out.Entry.Name = nullptr;
    }
    ZipFreeEntryList(&list);
    out.EntryName = target.Name;
    out.Data = target.Data;
    return out;
}

// The job's segment as Packer::Write writes it, into a file beside the job's
// source, with files above splitSize deflated in pieces.
std::string PackOne(const PackJob& job, int level, int codePage = 1252, uint64_t splitSize = Packer::SPLIT_SIZE,
                    int threads = 1)
{
    fs::path outputPath = job.Source.parent_path() / "segment.out";
    File output;
    std::string error;
    EXPECT_TRUE(output.Open(outputPath, File::CREATE, &error)) << error;
    PackTotals totals;
    Failure failure;
    Packer packer(level, threads, Page(codePage), Packer::MEMORY_BUDGET, splitSize);
    EXPECT_TRUE(packer.Write({job}, &output, "out", 0x7FFFFFFF, nullptr, &totals, &failure)) << failure.Message;
    EXPECT_TRUE(output.Close(&error)) << error;
    // The segment is the bytes that the totals count.
    fs::resize_file(outputPath, (uintmax_t)totals.Bytes);
    std::string segment;
    EXPECT_TRUE(ReadWholeFile(outputPath, &segment, &error)) << error;
    fs::remove(outputPath);
    return segment;
}

TEST(Packer, SegmentsRoundTripThroughTheReader)
{
    Scratch scratch;
    struct Case {
        const char* Name;
        std::string Bytes;
        int Level;
        int ExpectedMethod;
    } cases[] = {
        {"ROOT\\empty.txt", "", 6, ZIP_METHOD_STORED},
        {"ROOT\\sub\\text.txt", TextBytes(100000, 1), 6, ZIP_METHOD_DEFLATED},
        {"ROOT\\sub\\text-stored.txt", TextBytes(100000, 1), 0, ZIP_METHOD_STORED},
        {"ROOT\\random.bin", RandomBytes(16384, 2), 9, ZIP_METHOD_STORED}, // deflate would not shrink it
        {"one.byte", "x", 1, ZIP_METHOD_STORED},
        {"ROOT\\caf\xE9.txt", "caf\xE9", 6, ZIP_METHOD_STORED}, // a Unicode Path block in both headers
    };
    int index = 0;
    for (const Case& c : cases) {
        fs::path path = scratch.Write("f" + std::to_string(index++), c.Bytes);
        PackJob job = JobFor(path, c.Name, c.Bytes.size());
        Unpacked unpacked = Unpack(PackOne(job, c.Level));
        EXPECT_EQ(unpacked.Name, c.Name);
        EXPECT_EQ(unpacked.DosDateTime, job.DosDateTime);
        EXPECT_EQ(unpacked.Result, 1) << DescribeZipResult(unpacked.Result);
        EXPECT_EQ(unpacked.EntryName, job.EntryName);
        EXPECT_EQ(unpacked.Data, c.Bytes) << c.Name;
        EXPECT_EQ(unpacked.Entry.Method, c.ExpectedMethod) << c.Name;
        EXPECT_EQ(unpacked.Entry.DosDate, DosDatePart(job.DosDateTime));
        EXPECT_EQ(unpacked.Entry.DosTime, DosTimePart(job.DosDateTime));
        EXPECT_EQ(unpacked.Entry.ExternalAttributes, (uint32_t)ZIP_ATTRIBUTE_ARCHIVE);
    }
}

// The archive's every field, and what the names and the code page add: a
// Unicode Path block in both headers when the name is not plain ASCII, the
// code page as the comment.
TEST(Packer, ArchiveFieldsAreFixed)
{
    Scratch scratch;
    fs::path path = scratch.Write("a", "hello");
    struct Case {
        const char* Name;
        int CodePage;
        const char* UnicodeName; // NULL: no block
    } cases[] = {
        {"a.txt", 1252, nullptr},
        {"\x93\xFA.txt", 1252, "\xE2\x80\x9C\xC3\xBA.txt"},
        {"\x93\xFA.txt", 932, "\xE6\x97\xA5.txt"}, // the same bytes read in another code page
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " in " + std::to_string(c.CodePage));
        std::string archive = Unpack(PackOne(JobFor(path, c.Name, 5), 6, c.CodePage)).Archive;
        const unsigned char* a = (const unsigned char*)archive.data();
        const size_t name = strlen(c.Name);
        const std::string comment = "codepage " + std::to_string(c.CodePage);
        std::string block;
        if (c.UnicodeName) {
            block = std::string("\x75\x70", 2) + (char)(5 + strlen(c.UnicodeName)) + '\0' + '\1';
            uint32_t crc = (uint32_t)crc32(0, (const Bytef*)c.Name, (uInt)name);
            for (int i = 0; i < 4; i++)
                block += (char)(crc >> (8 * i));
            block += c.UnicodeName;
        }
        ASSERT_EQ(archive.size(), 30 + 46 + 22 + 2 * (name + block.size()) + comment.size() + 5);
        EXPECT_EQ(ReadLE32(a), 0x04034B50u);
        EXPECT_EQ(ReadLE16(a + 4), 20); // version needed
        EXPECT_EQ(ReadLE16(a + 6), 0);  // flags
        EXPECT_EQ(ReadLE16(a + 28), block.size());
        EXPECT_EQ(archive.substr(30 + name, block.size()), block);
        const unsigned char* central = a + 30 + name + block.size() + 5;
        EXPECT_EQ(ReadLE32(central), 0x02014B50u);
        EXPECT_EQ(ReadLE16(central + 4), 20); // made by MS-DOS, 2.0
        EXPECT_EQ(ReadLE16(central + 30), block.size());
        EXPECT_EQ(ReadLE16(central + 32), 0); // the entry's comment length
        EXPECT_EQ(ReadLE32(central + 38), 0x20u);
        EXPECT_EQ(std::string((const char*)central + 46 + name, block.size()), block);
        const unsigned char* end = central + 46 + name + block.size();
        EXPECT_EQ(ReadLE32(end), 0x06054B50u);
        EXPECT_EQ(ReadLE32(end + 12), 46 + name + block.size()); // directory size
        EXPECT_EQ(ReadLE32(end + 16), (size_t)(central - a));    // directory offset
        EXPECT_EQ(ReadLE16(end + 20), comment.size());
        EXPECT_EQ(std::string((const char*)end + 22), comment);
    }
}

// A file above the split size is deflated in pieces that join into one
// stream, which the reader inflates back to the file, at every level; a
// file that deflate does not shrink is stored, split or not.
TEST(Packer, SplitFilesReadBackWhole)
{
    Scratch scratch;
    const uint64_t split = 40000;
    struct Case {
        const char* Name;
        std::string Bytes;
        int ExpectedMethod; // at levels above 0
    } cases[] = {
        {"text.txt", TextBytes(5 * split + 17, 3), ZIP_METHOD_DEFLATED},
        {"even.txt", TextBytes(3 * split, 5), ZIP_METHOD_DEFLATED}, // a whole number of pieces
        {"\x95\x5C.bin", RandomBytes(2 * split + 1, 4), ZIP_METHOD_STORED}, // code page 932, a Unicode Path block
    };
    int index = 0;
    for (const Case& c : cases) {
        fs::path path = scratch.Write("f" + std::to_string(index++), c.Bytes);
        PackJob job = JobFor(path, c.Name, c.Bytes.size());
        for (int level : {0, 1, 7, 12}) {
            SCOPED_TRACE(std::string(c.Name) + " at level " + std::to_string(level));
            std::string split2 = PackOne(job, level, 932, split, 2);
            Unpacked unpacked = Unpack(split2);
            EXPECT_EQ(unpacked.Result, 1) << DescribeZipResult(unpacked.Result);
            EXPECT_TRUE(unpacked.Data == c.Bytes);
            EXPECT_EQ(unpacked.Entry.Method, level == 0 ? ZIP_METHOD_STORED : c.ExpectedMethod);
            EXPECT_EQ(unpacked.Entry.Crc32, (uint32_t)crc32(0, (const Bytef*)c.Bytes.data(), (uInt)c.Bytes.size()));
            EXPECT_TRUE(PackOne(job, level, 932, split, 5) == split2) << "other bytes with 5 threads";
            // Stored, the writer's headers over the pieces are the worker's
            // over the whole file; deflated, each piece starts without the
            // previous one's window.
            std::string whole = PackOne(job, level, 932);
            EXPECT_EQ(whole == split2, unpacked.Entry.Method == ZIP_METHOD_STORED);
        }
    }
}

// A split file read shorter than listed changed while it was read: its
// pieces would not join to what the package says.
TEST(Packer, SplitFileThatShrankFails)
{
    Scratch scratch;
    std::string bytes = TextBytes(100000, 6);
    PackJob job = JobFor(scratch.Write("shrank", bytes), "shrank", bytes.size() + 50000);
    File output;
    std::string error;
    ASSERT_TRUE(output.Open(scratch.Path() / "out", File::CREATE, &error));
    PackTotals totals;
    Failure failure;
    EXPECT_FALSE(Packer(7, 2, Page(1252), Packer::MEMORY_BUDGET, 40000)
                     .Write({job}, &output, "out", 0x7FFFFFFF, nullptr, &totals, &failure));
    EXPECT_NE(failure.Message.find("the file changed while it was read"), std::string::npos) << failure.Message;
    EXPECT_EQ(failure.Subject, job.DisplayName);
}

TEST(Packer, OutputDoesNotDependOnThreadsOrMemoryBudget)
{
    Scratch scratch;
    std::vector<PackJob> jobs;
    // Files of up to 196 KB, the larger ones split in pieces of 64 KB.
    for (int i = 0; i < 40; i++) {
        std::string bytes = i % 3 ? TextBytes(1000 + 5000 * i, (unsigned)i) : RandomBytes(3000 * i, (unsigned)i);
        std::string name = "d" + std::to_string(i % 4) + "\\f" + std::to_string(i);
        jobs.push_back(JobFor(scratch.Write("f" + std::to_string(i), bytes), name, bytes.size()));
    }
    std::string first;
    struct Run {
        int Threads;
        uint64_t Budget;
    } runs[] = {{1, Packer::MEMORY_BUDGET}, {3, Packer::MEMORY_BUDGET}, {8, Packer::MEMORY_BUDGET},
                {8, 1}, {4, 60000}}; // budgets below one file: only the writer's next job may start
    for (const Run& run : runs) {
        int threads = run.Threads;
        fs::path outputPath = scratch.Path() / ("out" + std::to_string(threads) + "-" + std::to_string(run.Budget));
        File output;
        std::string error;
        ASSERT_TRUE(output.Open(outputPath, File::CREATE, &error));
        PackTotals totals;
        Failure failure;
        ASSERT_TRUE(Packer(9, threads, Page(1252), run.Budget, 1 << 16)
                        .Write(jobs, &output, "out", 0x7FFFFFFF, nullptr, &totals, &failure));
        ASSERT_TRUE(output.Close(&error));
        std::string bytes;
        ASSERT_TRUE(ReadWholeFile(outputPath, &bytes, &error));
        EXPECT_EQ((int64_t)bytes.size(), totals.Bytes);
        if (first.empty())
            first = bytes;
        else
            EXPECT_TRUE(bytes == first) << threads << " threads, budget " << run.Budget;
    }
}

TEST(Packer, FailsForAnUnreadableFileAndAnOversizedPackage)
{
    Scratch scratch;
    std::vector<PackJob> jobs{JobFor(scratch.Write("a", "aaaa"), "a", 4),
                              JobFor(scratch.Path() / "missing", "b", 4)};
    File output;
    std::string error;
    ASSERT_TRUE(output.Open(scratch.Path() / "out", File::CREATE, &error));
    PackTotals totals;
    Failure failure;
    EXPECT_FALSE(Packer(6, 4, Page(1252)).Write(jobs, &output, "out", 0x7FFFFFFF, nullptr, &totals, &failure));
    EXPECT_NE(failure.Message.find("cannot read"), std::string::npos) << failure.Message;
    EXPECT_EQ(failure.Subject, jobs[1].DisplayName);

    jobs.pop_back();
    EXPECT_FALSE(Packer(6, 1, Page(1252)).Write(jobs, &output, "out", 50, nullptr, &totals, &failure));
    EXPECT_NE(failure.Message.find("2 GiB"), std::string::npos) << failure.Message;
}

} // namespace
