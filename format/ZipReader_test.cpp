#include "format/ZipReader.h"

#include <gtest/gtest.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "format/ByteOrder.h"
#include "format/NameRule.h"
#include "format/Utf16.h"
#include "format/ZipInternal.h"
#include "format/ZipWriter.h"
#include "format/testdata/NameUnits932.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes BytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// The same generator as testdata/make_fixtures.sh: letters a to p from a
// 31-bit LCG, a newline after every 60.
Bytes TextOf(int length)
{
    Bytes out;
    uint32_t x = 1;
    for (int i = 0; i < length; i++) {
        x = (x * 1103515245u + 12345u) & 0x7FFFFFFFu;
        out.push_back(i % 61 == 60 ? '\n' : (unsigned char)('a' + ((x >> 16) & 15)));
    }
    return out;
}

Bytes Deflate(const Bytes& content)
{
    z_stream stream;
    memset(&stream, 0, sizeof(stream));
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(deflateBound(&stream, content.size()) + 16);
    stream.next_in = const_cast<unsigned char*>(content.data());
    stream.avail_in = (uInt)content.size();
    stream.next_out = out.data();
    stream.avail_out = (uInt)out.size();
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

uint32_t Crc(const Bytes& content)
{
    return (uint32_t)crc32(0L, content.data(), (uInt)content.size());
}

Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One entry of an archive made by the test. By default its data is the
// content deflated (method 8) or as it is (method 0), and the sizes and CRC
// are the true ones; each can be replaced to make an archive that lies.
struct TestEntry {
    std::string Name;
    Bytes Content;
    uint16_t Method = ZIP_METHOD_DEFLATED;
    uint16_t Flags = 0;
    uint32_t Attributes = 0x20;
    bool HasData = false;
    Bytes Data;
    bool HasCrc = false;
    uint32_t CrcValue = 0;
    bool HasSizes = false;
    uint32_t CompressedSize = 0;
    uint32_t UncompressedSize = 0;
    uint16_t LocalExtra = 0;
};

TestEntry Stored(const std::string& name, const Bytes& content)
{
    TestEntry entry;
    entry.Name = name;
    entry.Content = content;
    entry.Method = ZIP_METHOD_STORED;
    return entry;
}

TestEntry Deflated(const std::string& name, const Bytes& content)
{
    TestEntry entry;
    entry.Name = name;
    entry.Content = content;
    return entry;
}

void Put16(Bytes& out, uint32_t value)
{
    out.push_back((unsigned char)(value & 0xFF));
    out.push_back((unsigned char)((value >> 8) & 0xFF));
}

void Put32(Bytes& out, uint32_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

const uint16_t FIXTURE_TIME = (13 << 11) | (45 << 5) | 29; // 13:45:58
const uint16_t FIXTURE_DATE = (44 << 9) | (2 << 5) | 29;   // 2024-02-29

Bytes BuildZip(const std::vector<TestEntry>& entries, const std::string& comment = "")
{
    Bytes out, central;
    for (const TestEntry& entry : entries) {
        Bytes data = entry.HasData ? entry.Data
                                   : (entry.Method == ZIP_METHOD_DEFLATED ? Deflate(entry.Content) : entry.Content);
        uint32_t crc = entry.HasCrc ? entry.CrcValue : Crc(entry.Content);
        uint32_t compressed = entry.HasSizes ? entry.CompressedSize : (uint32_t)data.size();
        uint32_t uncompressed = entry.HasSizes ? entry.UncompressedSize : (uint32_t)entry.Content.size();
        uint32_t offset = (uint32_t)out.size();
        Put32(out, ZIP_LOCAL_HEADER_SIGNATURE);
        Put16(out, 20);
        Put16(out, entry.Flags);
        Put16(out, entry.Method);
        Put16(out, FIXTURE_TIME);
        Put16(out, FIXTURE_DATE);
        Put32(out, crc);
        Put32(out, compressed);
        Put32(out, uncompressed);
        Put16(out, (uint32_t)entry.Name.size());
        Put16(out, entry.LocalExtra);
        out.insert(out.end(), entry.Name.begin(), entry.Name.end());
        out.insert(out.end(), entry.LocalExtra, 0xEE);
        out.insert(out.end(), data.begin(), data.end());

        Put32(central, ZIP_CENTRAL_HEADER_SIGNATURE);
        Put16(central, 20);
        Put16(central, 20);
        Put16(central, entry.Flags);
        Put16(central, entry.Method);
        Put16(central, FIXTURE_TIME);
        Put16(central, FIXTURE_DATE);
        Put32(central, crc);
        Put32(central, compressed);
        Put32(central, uncompressed);
        Put16(central, (uint32_t)entry.Name.size());
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put32(central, entry.Attributes);
        Put32(central, offset);
        central.insert(central.end(), entry.Name.begin(), entry.Name.end());
    }
    uint32_t centralOffset = (uint32_t)out.size();
    out.insert(out.end(), central.begin(), central.end());
    Put32(out, ZIP_END_RECORD_SIGNATURE);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, (uint32_t)entries.size());
    Put16(out, (uint32_t)entries.size());
    Put32(out, (uint32_t)central.size());
    Put32(out, centralOffset);
    Put16(out, (uint32_t)comment.size());
    out.insert(out.end(), comment.begin(), comment.end());
    return out;
}

// Where the central directory of an archive of BuildZip without a comment
// begins.
uint32_t CentralOffset(const Bytes& zip)
{
    return ReadLE32(zip.data() + zip.size() - ZIP_END_RECORD_SIZE + 16);
}

// What the reader did, in order: r = a source read, d = a drain, p = a
// progress report, w = a write, c = a create, f = a finish.
struct Journal {
    std::string Events;
};

// The archive in memory, with failures on request.
struct MemorySource {
    Bytes Data;
    Journal* Log = nullptr;
    size_t Position = 0;
    bool IsOpen = false;
    bool FailOpen = false;
    int64_t FailReadsFrom = -1; // a read at or after this offset fails
    int LargestRead = 0;
    ZipSource Source;

    explicit MemorySource(Bytes data) : Data(std::move(data))
    {
        Source.Context = this;
        Source.Open = [](void* c) {
            MemorySource* self = (MemorySource*)c;
            if (self->FailOpen)
                return -1;
            self->IsOpen = true;
            self->Position = 0;
            return 0;
        };
        Source.Size = [](void* c) { return (int64_t)((MemorySource*)c)->Data.size(); };
        Source.Seek = [](void* c, uint32_t offset) {
            MemorySource* self = (MemorySource*)c;
            EXPECT_TRUE(self->IsOpen);
            self->Position = offset; // past the end is allowed, as with a file
            return 0;
        };
        Source.Read = [](void* c, unsigned char* buffer, int length) {
            MemorySource* self = (MemorySource*)c;
            EXPECT_TRUE(self->IsOpen);
            if (self->Log)
                self->Log->Events += 'r';
            if (length > self->LargestRead)
                self->LargestRead = length;
            if (self->FailReadsFrom >= 0 && (int64_t)self->Position >= self->FailReadsFrom)
                return -1;
            if (self->Position >= self->Data.size())
                return 0;
            size_t count = std::min((size_t)length, self->Data.size() - self->Position);
            memcpy(buffer, self->Data.data() + self->Position, count);
            self->Position += count;
            return (int)count;
        };
    }
};

struct WrittenFile {
    std::string Name;
    Bytes Data;
    std::vector<int> WriteSizes;
    bool Finished = false;
    const ZipEntry* Entry = nullptr;
};

// Files in memory. As an open of "sub/" fails on a real file system, a name
// that ends in '/' cannot be created here.
struct MemoryTarget {
    std::vector<WrittenFile> Files;
    std::vector<int> Progress;
    Journal* Log = nullptr;
    std::function<int(const ZipEntry*)> Refuse; // a nonzero result refuses the create
    int FailWritesOf = -1;                      // index of the file whose writes fail
    int FailFinishOf = -1;                      // index of the file whose last bytes cannot be written out
    bool IsOpen = false;
    ZipTarget Target;

    MemoryTarget()
    {
        Target.Context = this;
        Target.Create = [](void* c, const ZipEntry* entry, const uint16_t* units, int length) {
            MemoryTarget* self = (MemoryTarget*)c;
            EXPECT_FALSE(self->IsOpen);
            if (self->Log)
                self->Log->Events += 'c';
            // The one spelling the reader gives, kept in UTF-8.
            char utf8[4 * ZIP_NAME_UNITS];
            int bytes = Utf8FromUtf16(units, (uint32_t)length, utf8, sizeof utf8);
            EXPECT_GE(bytes, 0);
            std::string name(utf8, (size_t)std::max(bytes, 0));
            if (!name.empty() && name.back() == '/')
                return (int)ZIP_OPEN_FAILED;
            if (self->Refuse) {
                int refused = self->Refuse(entry);
                if (refused)
                    return refused;
            }
            WrittenFile file;
            file.Name = name;
            file.Entry = entry;
            self->Files.push_back(file);
            self->IsOpen = true;
            return (int)ZIP_OK;
        };
        Target.Write = [](void* c, const unsigned char* data, int length) {
            MemoryTarget* self = (MemoryTarget*)c;
            EXPECT_TRUE(self->IsOpen);
            if (self->Log)
                self->Log->Events += 'w';
            if ((int)self->Files.size() - 1 == self->FailWritesOf)
                return -1;
            WrittenFile& file = self->Files.back();
            file.Data.insert(file.Data.end(), data, data + length);
            file.WriteSizes.push_back(length);
            return 0;
        };
        Target.Finish = [](void* c, const ZipEntry* entry) {
            MemoryTarget* self = (MemoryTarget*)c;
            EXPECT_TRUE(self->IsOpen);
            EXPECT_EQ(self->Files.back().Entry, entry);
            if (self->Log)
                self->Log->Events += 'f';
            self->Files.back().Finished = true;
            self->IsOpen = false;
            return (int)self->Files.size() - 1 == self->FailFinishOf ? -1 : 0;
        };
        Target.Progress = [](void* c, int percent) {
            MemoryTarget* self = (MemoryTarget*)c;
            if (self->Log)
                self->Log->Events += 'p';
            self->Progress.push_back(percent);
        };
        Target.Drain = [](void* c) {
            MemoryTarget* self = (MemoryTarget*)c;
            if (self->Log)
                self->Log->Events += 'd';
        };
        Target.NameUnits = nullptr;
    }

    const WrittenFile* Find(const std::string& name) const
    {
        for (const WrittenFile& file : Files)
            if (file.Name == name)
                return &file;
        return nullptr;
    }
};

// The whole expansion as the stub does it: directory, then extraction.
struct Expansion {
    MemorySource Source;
    MemoryTarget Target;
    ZipArchive Archive;
    ZipEntryList List;
    int DirectoryResult = 0;

    explicit Expansion(Bytes zip) : Source(std::move(zip))
    {
        ZipInitArchive(&Archive, &Source.Source);
        ZipInitEntryList(&List);
    }
    ~Expansion() { ZipFreeEntryList(&List); }

    int Run()
    {
        DirectoryResult = ZipReadDirectory(&Archive, &List);
        int result = ZipExtractAll(&Archive, &List, &Target.Target);
        EXPECT_FALSE(Target.IsOpen);
        return result;
    }
};

// ---------------------------------------------------------------------------
// Archives from real writers (testdata/make_fixtures.sh).

struct FixtureCase {
    const char* File;
    int Entries;
    int Result; // a directory entry without the directory attribute is no file: ZIP_OPEN_FAILED
    int TextLength; // of sub/text.txt
    bool HasDirectory;
    bool DataDescriptors;
};

class RealWriters : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(RealWriters, ExtractEveryEntryWithItsContent)
{
    const FixtureCase& fixture = GetParam();
    Expansion expansion(ReadFile(std::string(SFX_TESTDATA) + "/" + fixture.File));
    EXPECT_EQ(expansion.Run(), fixture.Result);
    EXPECT_EQ(expansion.DirectoryResult, ZIP_OK);
    ASSERT_EQ(expansion.List.Count, fixture.Entries);

    const WrittenFile* text = expansion.Target.Find("sub/text.txt");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->Data, TextOf(fixture.TextLength));
    EXPECT_TRUE(text->Finished);
    const WrittenFile* shortFile = expansion.Target.Find("short.txt");
    ASSERT_NE(shortFile, nullptr);
    EXPECT_EQ(shortFile->Data, BytesOf("hi\n"));
    if (fixture.Entries == 4) {
        const WrittenFile* empty = expansion.Target.Find("empty.txt");
        ASSERT_NE(empty, nullptr);
        EXPECT_TRUE(empty->Data.empty());
        EXPECT_TRUE(empty->Finished);
    }
    EXPECT_EQ(expansion.Target.Find("sub/"), nullptr);

    // The directory in its order, with what the stub relies on.
    int first = fixture.HasDirectory ? 1 : 0;
    if (fixture.HasDirectory) {
        EXPECT_STREQ(expansion.List.Entries[0].Name, "sub/");
    }
    const ZipEntry& entry = expansion.List.Entries[first];
    EXPECT_STREQ(entry.Name, "sub/text.txt");
    EXPECT_EQ(entry.Method, ZIP_METHOD_DEFLATED);
    EXPECT_EQ(entry.UncompressedSize, (uint32_t)fixture.TextLength);
    EXPECT_EQ(entry.Crc32, Crc(TextOf(fixture.TextLength)));
    EXPECT_EQ(entry.DosDate, FIXTURE_DATE);
    EXPECT_EQ(entry.DosTime, FIXTURE_TIME);
    EXPECT_EQ((entry.Flags & 0x08) != 0, fixture.DataDescriptors);
    EXPECT_EQ(expansion.Target.Progress.back(), 100);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealWriters,
                         ::testing::Values(FixtureCase{"infozip.zip", 4, 4, 9000, true, false},
                                           FixtureCase{"infozip_stream.zip", 2, 2, 3000, false, true},
                                           FixtureCase{"python.zip", 4, 4, 3000, true, false},
                                           FixtureCase{"python_stream.zip", 4, ZIP_OPEN_FAILED, 3000, true, true}),
                         [](const ::testing::TestParamInfo<FixtureCase>& info) {
                             std::string name = info.param.File;
                             return name.substr(0, name.find('.'));
                         });

// sfxpack's writer: a Unicode Path block in both headers and an archive
// comment; the reader steps over both as it extracts, and notes where the
// comment lies.
TEST(OwnWriter, ExtraFieldsInBothHeadersAndTheCommentAreSteppedOver)
{
    for (uint16_t method : {ZIP_METHOD_STORED, ZIP_METHOD_DEFLATED}) {
        Bytes content = TextOf(5000);
        Bytes data = method == ZIP_METHOD_DEFLATED ? Deflate(content) : content;
        ZipEntryFields fields;
        fields.Name = "caf\xE9.txt";
        fields.UnicodeName = "caf\xC3\xA9.txt";
        fields.ArchiveComment = "codepage 1252";
        fields.Method = method;
        fields.DosDate = FIXTURE_DATE;
        fields.DosTime = FIXTURE_TIME;
        fields.Crc32 = Crc(content);
        fields.CompressedSize = (uint32_t)data.size();
        fields.UncompressedSize = (uint32_t)content.size();
        Bytes zip;
        AppendLocalHeader(fields, &zip);
        zip.insert(zip.end(), data.begin(), data.end());
        AppendDirectoryAndEnd(fields, &zip);
        ASSERT_EQ(zip.size(), SingleEntryZipSize(fields, data.size()));
        ASSERT_NE(ReadLE16(zip.data() + ZIP_LOCAL_FIELDS_AT + ZIP_FIELD_EXTRA_LENGTH), 0);

        Expansion expansion(zip);
        EXPECT_EQ(expansion.Run(), 1) << method;
        EXPECT_EQ(expansion.DirectoryResult, ZIP_OK);
        ASSERT_EQ(expansion.Target.Files.size(), 1u);
        EXPECT_EQ(expansion.Target.Files[0].Name, fields.UnicodeName);
        EXPECT_EQ(expansion.Target.Files[0].Data, content);
        ASSERT_EQ(expansion.Archive.CommentOffset + expansion.Archive.CommentLength, zip.size());
        EXPECT_EQ(std::string(zip.begin() + expansion.Archive.CommentOffset, zip.end()), "codepage 1252");
    }
}

// The UTF-8 name an entry is extracted under: a Unicode Path block's while
// its CRC matches the name field, else the name itself under the UTF-8
// flag. It is the one spelling the target gets: the rule reads its
// characters and refuses the entry for them, and a UTF-8 name that has no
// characters (no UTF-8, an encoded surrogate, too long) fails the entry
// rather than let the entry's own name, which nothing else checks, stand in.
TEST(OwnWriter, UnicodePathBlockGivesTheUtf8NameWhileItsCrcMatches)
{
    struct Case {
        const char* What;
        std::string Name;
        std::string UnicodeName;
        uint16_t Flags;
        bool SpoilCrc;
        const char* Utf8; // NULL: none
        int Result;
    } cases[] = {
        {"block", "caf\xE9.txt", "caf\xC3\xA9.txt", 0, false, "caf\xC3\xA9.txt", 1},
        {"block of a renamed entry", "caf\xE9.txt", "caf\xC3\xA9.txt", 0, true, nullptr, 1},
        {"UTF-8 flag", "na\xC3\xAFve.txt", "", ZIP_FLAG_UTF8, false, "na\xC3\xAFve.txt", 1},
        {"block that climbs", "safe.txt", "../x.txt", 0, false, "../x.txt", ZIP_OPEN_FAILED},
        {"block of no UTF-8", "../../victim.txt", "ok\xFF.txt", 0, false, "ok\xFF.txt", ZIP_OPEN_FAILED},
        {"block of a lone surrogate", "../../sur.txt", "s\xED\xA0\x80.txt", 0, false, "s\xED\xA0\x80.txt",
         ZIP_OPEN_FAILED},
        {"block of an overlong dot", "../../dot.txt", "\xC0\xAE\xC0\xAE/x.txt", 0, false, "\xC0\xAE\xC0\xAE/x.txt",
         ZIP_OPEN_FAILED},
        {"block too long for a path", "../../long.txt", std::string(ZIP_NAME_UNITS + 1, 'L'), 0, false, nullptr,
         ZIP_OPEN_FAILED},
        {"block at the longest", "safe.txt", std::string(ZIP_NAME_UNITS, 'L'), 0, false, nullptr, 1},
        {"device in UTF-8", "COM\xB9.txt", "COM\xC2\xB9.txt", 0, false, "COM\xC2\xB9.txt", ZIP_OPEN_FAILED},
        {"device in UTF-8, flagged", "lpt\xC2\xB2", "", ZIP_FLAG_UTF8, false, "lpt\xC2\xB2", ZIP_OPEN_FAILED},
        {"UTF-8 flag on no UTF-8", "ok\xFF.txt", "", ZIP_FLAG_UTF8, false, "ok\xFF.txt", ZIP_OPEN_FAILED},
    };
    for (const Case& c : cases) {
        Bytes content = TextOf(100);
        ZipEntryFields fields;
        fields.Name = c.Name;
        fields.UnicodeName = c.UnicodeName;
        fields.Method = ZIP_METHOD_STORED;
        fields.Crc32 = Crc(content);
        fields.CompressedSize = fields.UncompressedSize = (uint32_t)content.size();
        Bytes zip;
        AppendLocalHeader(fields, &zip);
        zip.insert(zip.end(), content.begin(), content.end());
        size_t central = zip.size();
        AppendDirectoryAndEnd(fields, &zip);
        zip[central + ZIP_CENTRAL_FIELDS_AT + ZIP_FIELD_FLAGS + 1] |= (unsigned char)(c.Flags >> 8);
        if (c.SpoilCrc)
            zip[central + ZIP_CENTRAL_HEADER_SIZE + c.Name.size() + ZIP_EXTRA_BLOCK_HEADER_SIZE + 1] ^= 1;

        Expansion expansion(zip);
        EXPECT_EQ(expansion.Run(), c.Result) << c.What;
        ASSERT_EQ(expansion.List.Count, 1) << c.What;
        const char* utf8 = expansion.List.Entries[0].UnicodeName;
        std::string expected = c.Utf8 ? c.Utf8 : c.UnicodeName.size() > 100 ? c.UnicodeName : "(none)";
        EXPECT_EQ(utf8 ? std::string(utf8) : "(none)", expected) << c.What;
        EXPECT_EQ(expansion.Target.Files.size(), c.Result == 1 ? 1u : 0u) << c.What;
    }
}

// ---------------------------------------------------------------------------
// The engine rule: an entry without an engine stops everything at once.

struct EngineCase {
    uint16_t Flags;
    uint16_t Method;
    bool HasEngine;
};

class EngineRule : public ::testing::TestWithParam<EngineCase> {};

TEST_P(EngineRule, EntryWithoutEngineStopsTheExtraction)
{
    const EngineCase& rule = GetParam();
    TestEntry middle = Deflated("middle.txt", TextOf(500));
    middle.Flags = rule.Flags;
    middle.Method = rule.Method;
    if (rule.Method != ZIP_METHOD_DEFLATED && rule.Method != ZIP_METHOD_STORED) {
        middle.HasData = true;
        middle.Data = Deflate(middle.Content);
    }
    Expansion expansion(BuildZip({Stored("first.txt", BytesOf("one")), middle, Stored("last.txt", BytesOf("three"))}));
    int result = expansion.Run();
    ASSERT_NE(expansion.Target.Find("first.txt"), nullptr);
    if (rule.HasEngine) {
        EXPECT_EQ(result, 3);
        ASSERT_NE(expansion.Target.Find("middle.txt"), nullptr);
        EXPECT_EQ(expansion.Target.Find("middle.txt")->Data, TextOf(500));
    } else {
        EXPECT_EQ(result, ZIP_NO_ENGINE);
        EXPECT_EQ(expansion.Target.Find("middle.txt"), nullptr);
        EXPECT_EQ(expansion.Target.Find("last.txt"), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, EngineRule,
    ::testing::Values(EngineCase{0, 0, true}, EngineCase{0, 8, true}, EngineCase{0x02, 8, true},
                      EngineCase{0x04, 8, true}, EngineCase{0x06, 8, true}, EngineCase{0x08, 8, true},
                      EngineCase{0x01, 0, false}, EngineCase{0x01, 8, false}, EngineCase{0, 1, false},
                      EngineCase{0, 6, false}, EngineCase{0, 7, false}, EngineCase{0, 9, false},
                      EngineCase{0, 12, false}, EngineCase{0, 99, false}));

// ---------------------------------------------------------------------------
// Results: which error wins, and that entry errors do not stop the others.

TEST(ZipResults, CountsAndEmptyDirectories)
{
    Expansion empty(BuildZip({}));
    EXPECT_EQ(empty.Run(), 0);
    EXPECT_TRUE(empty.Target.Files.empty());
    EXPECT_EQ(empty.Target.Progress.size(), 0u);

    Expansion two(BuildZip({Stored("a.txt", BytesOf("a")), Deflated("b.txt", TextOf(100))}));
    EXPECT_EQ(two.Run(), 2);
    EXPECT_EQ(two.Target.Files.size(), 2u);

    // A directory entry whose file cannot be opened is no error.
    TestEntry directory = Stored("sub/", {});
    directory.Attributes = ZIP_ATTRIBUTE_DIRECTORY;
    Expansion withDirectory(BuildZip({directory, Stored("sub/a.txt", BytesOf("a"))}));
    EXPECT_EQ(withDirectory.Run(), 2);
}

TEST(ZipResults, NameEndingInASeparatorWithoutTheDirectoryAttributeIsNoFile)
{
    // Refused before the target is asked to make anything; the next entry
    // goes on. A trail byte of 0x5C in 932 ends no name in a separator.
    struct {
        const char* Name;
        bool DoubleByte;
        int Result;
        const char* Events; // creates and finishes of the target
    } cases[] = {
        {"sub/", false, ZIP_OPEN_FAILED, "cf"},
        {"sub\\", false, ZIP_OPEN_FAILED, "cf"},
        {"\x95\\", false, ZIP_OPEN_FAILED, "cf"},
        {"\x95\\", true, 2, "cfcf"},
    };
    for (const auto& c : cases) {
        Expansion expansion(BuildZip({Stored(c.Name, {}), Stored("ok.txt", BytesOf("ok"))}));
        Journal journal;
        expansion.Target.Log = &journal;
        if (c.DoubleByte)
            expansion.Target.Target.NameUnits = NameUnits932;
        EXPECT_EQ(expansion.Run(), c.Result) << c.Name;
        std::string events;
        for (char e : journal.Events)
            if (e == 'c' || e == 'f')
                events += e;
        EXPECT_EQ(events, c.Events) << c.Name;
        EXPECT_NE(expansion.Target.Find("ok.txt"), nullptr) << c.Name;
    }
}

TEST(ZipResults, NotZipArchives)
{
    const std::vector<Bytes> cases = {
        {}, BytesOf("PK"), BytesOf("this is not a zip archive, only text long enough for an end record"),
        Bytes(70000, 0), Bytes(5000, 'P')};
    for (const Bytes& bytes : cases) {
        Expansion expansion(bytes);
        EXPECT_EQ(expansion.Run(), ZIP_NO_DIRECTORY) << bytes.size();
        EXPECT_EQ(expansion.List.Count, 0);
    }
}

TEST(ZipResults, CrcMismatchKeepsTheFileAsWritten)
{
    TestEntry entry = Deflated("a.txt", TextOf(300));
    entry.HasCrc = true;
    entry.CrcValue = Crc(entry.Content) ^ 1;
    Expansion expansion(BuildZip({entry}));
    EXPECT_EQ(expansion.Run(), ZIP_BAD_CRC);
    ASSERT_NE(expansion.Target.Find("a.txt"), nullptr);
    EXPECT_EQ(expansion.Target.Find("a.txt")->Data, TextOf(300));
    EXPECT_TRUE(expansion.Target.Find("a.txt")->Finished);
}

TEST(ZipResults, FirstEntryErrorInListOrderWinsAndLaterEntriesGoOn)
{
    TestEntry badCrc = Stored("crc.txt", BytesOf("data"));
    badCrc.HasCrc = true;
    badCrc.CrcValue = 0;
    {
        Expansion expansion(BuildZip({badCrc, Stored("refused.txt", BytesOf("x")), Stored("ok.txt", BytesOf("ok"))}));
        expansion.Target.Refuse = [](const ZipEntry* entry) {
            return strcmp(entry->Name, "refused.txt") == 0 ? (int)ZIP_OPEN_FAILED : 0;
        };
        EXPECT_EQ(expansion.Run(), ZIP_BAD_CRC);
        ASSERT_NE(expansion.Target.Find("ok.txt"), nullptr);
        EXPECT_EQ(expansion.Target.Find("ok.txt")->Data, BytesOf("ok"));
        EXPECT_EQ(expansion.List.Entries[1].Status, ZIP_OPEN_FAILED);
    }
    {
        Expansion expansion(BuildZip({Stored("refused.txt", BytesOf("x")), badCrc, Stored("ok.txt", BytesOf("ok"))}));
        expansion.Target.Refuse = [](const ZipEntry* entry) {
            return strcmp(entry->Name, "refused.txt") == 0 ? (int)ZIP_OPEN_FAILED : 0;
        };
        EXPECT_EQ(expansion.Run(), ZIP_OPEN_FAILED);
        EXPECT_NE(expansion.Target.Find("ok.txt"), nullptr);
    }
    {
        // A failed write: the file is still finished, and the next entry is written.
        Expansion expansion(BuildZip({Deflated("a.txt", TextOf(9000)), Stored("b.txt", BytesOf("b"))}));
        expansion.Target.FailWritesOf = 0;
        EXPECT_EQ(expansion.Run(), ZIP_WRITE_FAILED);
        EXPECT_TRUE(expansion.Target.Files[0].Finished);
        ASSERT_NE(expansion.Target.Find("b.txt"), nullptr);
        EXPECT_EQ(expansion.Target.Find("b.txt")->Data, BytesOf("b"));
    }
    {
        // A target that holds written bytes back and fails to write them out
        // when the file is finished: the entry failed, however good its CRC.
        Expansion expansion(BuildZip({Stored("a.txt", BytesOf("a")), Stored("b.txt", BytesOf("b"))}));
        expansion.Target.FailFinishOf = 0;
        EXPECT_EQ(expansion.Run(), ZIP_WRITE_FAILED);
        EXPECT_EQ(expansion.List.Entries[0].Status, ZIP_WRITE_FAILED);
        EXPECT_EQ(expansion.List.Entries[1].Status, ZIP_OK);
    }
}

TEST(ZipResults, DirectoryErrorWinsButListedEntriesAreExtracted)
{
    Bytes zip = BuildZip({Stored("a.txt", BytesOf("a")), Stored("b.txt", BytesOf("b"))});
    // Spoil the second central header's signature.
    uint32_t second = CentralOffset(zip) + ZIP_CENTRAL_HEADER_SIZE + 5;
    zip[second] = 'X';
    {
        Expansion expansion(zip);
        EXPECT_EQ(expansion.Run(), ZIP_NO_DIRECTORY);
        EXPECT_EQ(expansion.DirectoryResult, ZIP_NO_DIRECTORY);
        EXPECT_EQ(expansion.List.Count, 1);
        ASSERT_NE(expansion.Target.Find("a.txt"), nullptr);
        EXPECT_EQ(expansion.Target.Find("a.txt")->Data, BytesOf("a"));
    }
    {
        // ... except for an entry without an engine, which stops with its own result.
        TestEntry encrypted = Stored("a.txt", BytesOf("a"));
        encrypted.Flags = ZIP_FLAG_ENCRYPTED;
        Bytes spoiled = BuildZip({encrypted, Stored("b.txt", BytesOf("b"))});
        spoiled[CentralOffset(spoiled) + ZIP_CENTRAL_HEADER_SIZE + 5] = 'X';
        Expansion expansion(spoiled);
        EXPECT_EQ(expansion.Run(), ZIP_NO_ENGINE);
    }
}

TEST(ZipResults, LocalHeaderGivesOnlyItsNameAndExtraLengths)
{
    TestEntry entry = Deflated("a.txt", TextOf(3000));
    entry.LocalExtra = 300;
    Bytes zip = BuildZip({entry});
    // Spoil everything of the local header but its two lengths: signature,
    // flags, method, CRC and sizes; the central directory rules.
    for (size_t offset = 0; offset < 26; offset++)
        zip[offset] ^= 0x5A;
    Expansion expansion(zip);
    EXPECT_EQ(expansion.Run(), 1);
    ASSERT_EQ(expansion.Target.Files.size(), 1u);
    EXPECT_EQ(expansion.Target.Files[0].Data, TextOf(3000));
}

TEST(ZipResults, SourceFailures)
{
    Bytes zip = BuildZip({Stored("a.txt", TextOf(10000)), Stored("b.txt", BytesOf("b"))});
    {
        Expansion expansion(zip);
        expansion.Source.FailOpen = true;
        EXPECT_EQ(expansion.Run(), ZIP_OPEN_FAILED);
        EXPECT_EQ(expansion.DirectoryResult, ZIP_OPEN_FAILED);
    }
    {
        // Reading the first entry's data fails midway; the second entry is still read.
        Expansion expansion(zip);
        expansion.DirectoryResult = ZipReadDirectory(&expansion.Archive, &expansion.List);
        ASSERT_EQ(expansion.DirectoryResult, ZIP_OK);
        expansion.Source.FailReadsFrom = 6000;
        int result = ZipExtractAll(&expansion.Archive, &expansion.List, &expansion.Target.Target);
        EXPECT_EQ(result, ZIP_READ_FAILED);
        EXPECT_EQ(expansion.List.Entries[0].Status, ZIP_READ_FAILED);
        EXPECT_EQ(expansion.List.Entries[1].Status, ZIP_READ_FAILED); // it lies after the failure too
    }
}

// ---------------------------------------------------------------------------
// Names: the reader hands its target only what the name rule lets through
// (NameRule_test.cpp has the rule's own table), in the target's code page.

TEST(ZipNames, RefusedNamesNeverReachTheTargetAndTheNextEntryGoesOn)
{
    struct {
        const char* Name;
        bool DoubleByte; // the target reads names in code page 932
        bool Safe;
    } cases[] = {
        {"sub/..a/a.txt", false, true}, {"../a.txt", false, false}, {"/etc/passwd", false, false},
        {"C:a.txt", false, false},      {"sub/aux", false, false},  {"a\r\nb", false, false},
        // 0x95 0x5C is one double-byte character in code page 932
        {"\x95\\..\\a", false, false}, {"\x95\\..\\a", true, true},
    };
    for (const auto& c : cases) {
        Expansion expansion(BuildZip({Stored(c.Name, BytesOf("x")), Stored("ok.txt", BytesOf("ok"))}));
        if (c.DoubleByte)
            expansion.Target.Target.NameUnits = NameUnits932;
        EXPECT_EQ(expansion.Run(), c.Safe ? 2 : (int)ZIP_OPEN_FAILED) << c.Name;
        EXPECT_EQ(expansion.Target.Files.size(), c.Safe ? 2u : 1u) << c.Name;
        EXPECT_NE(expansion.Target.Find("ok.txt"), nullptr) << c.Name;
    }
}

// ---------------------------------------------------------------------------
// Progress: one percentage over the whole job, reported per buffer loaded.

TEST(ZipProgress, PercentArithmetic)
{
    struct {
        uint64_t Bytes, JobSize;
        int Percent;
    } cases[] = {
        {0, 0, -1},       {7, 0, -1},        {0, 10, 0},           {5, 10, 50},          {10, 10, 100},
        {15, 10, 150},    {1, 999999, 0},    {999999, 999999, 100}, {999998, 999999, 99}, {9999, 1000000, 0},
        {10000, 1000000, 1}, {999999, 1000000, 99}, {1000000, 1000000, 100}, {1000099, 1000099, 100},
        // bytes / (jobSize / 100): 2,000,000 / 10,000 rather than 2,000,000 * 100 / 1,000,099
        {2000000, 1000099, 200},
        // past the 32-bit range of bytes * 100, still exact
        {100000000, 999999, 10000},
        // figures past 4 GiB (a lying directory) are held at the 32-bit limit
        {0x100000005ull, 0x200000000ull, 100},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZipPercent(c.Bytes, c.JobSize), c.Percent) << c.Bytes << " of " << c.JobSize;
}

TEST(ZipProgress, ReportsPerBufferThenDrains)
{
    // Name "a": the data starts at 31; the first buffer (the local header's)
    // reports nothing, the loads at 4096 and 8192 report, then the entry's end.
    Journal log;
    Expansion expansion(BuildZip({Stored("a", TextOf(10000))}));
    expansion.Source.Log = &log;
    expansion.Target.Log = &log;
    EXPECT_EQ(expansion.Run(), 1);
    EXPECT_EQ(expansion.Target.Progress, (std::vector<int>{4065 * 100 / 10000, 8161 * 100 / 10000, 100}));
    // Every report and every write is followed by a drain.
    ASSERT_EQ(log.Events.back(), 'd');
    for (size_t i = 0; i + 1 < log.Events.size(); i++)
        if (log.Events[i] == 'p' || log.Events[i] == 'w') {
            EXPECT_EQ(log.Events[i + 1], 'd') << log.Events;
        }
}

TEST(ZipProgress, EmptyJobAndSeveralEntries)
{
    Expansion empty(BuildZip({Stored("empty.txt", {})}));
    EXPECT_EQ(empty.Run(), 1);
    EXPECT_EQ(empty.Target.Progress, std::vector<int>{-1});
    ASSERT_NE(empty.Target.Find("empty.txt"), nullptr);

    // jobDone carries the first entry's compressed size into the second's figures.
    Expansion two(BuildZip({Stored("a", Bytes(100, 'a')), Stored("b", Bytes(300, 'b'))}));
    EXPECT_EQ(two.Run(), 2);
    EXPECT_EQ(two.Target.Progress, (std::vector<int>{25, 100}));

    // A deflated entry that consumes its whole data ends at 100.
    Expansion deflated(BuildZip({Deflated("a", TextOf(50000))}));
    EXPECT_EQ(deflated.Run(), 1);
    EXPECT_GT(deflated.Target.Progress.size(), 3u);
    EXPECT_EQ(deflated.Target.Progress.back(), 100);
    for (size_t i = 1; i < deflated.Target.Progress.size(); i++)
        EXPECT_LE(deflated.Target.Progress[i - 1], deflated.Target.Progress[i]);

    // No target for progress: the same expansion, silently.
    Expansion silent(BuildZip({Deflated("a", TextOf(50000))}));
    silent.Target.Target.Progress = nullptr;
    silent.Target.Target.Drain = nullptr;
    EXPECT_EQ(silent.Run(), 1);
    EXPECT_TRUE(silent.Target.Progress.empty());
}

TEST(ZipProgress, DirectoryReadDrainsThroughTheArchive)
{
    Journal log;
    Expansion expansion(BuildZip({Stored("a", BytesOf("a"))}));
    expansion.Target.Log = &log;
    int drains = 0;
    expansion.Archive.Drain = [](void* context) { ++*(int*)context; };
    expansion.Archive.DrainContext = &drains;
    EXPECT_EQ(ZipReadDirectory(&expansion.Archive, &expansion.List), ZIP_OK);
    EXPECT_GE(drains, 2); // a load and the close
    EXPECT_EQ(log.Events, "");
}

// ---------------------------------------------------------------------------
// Buffers: 4096 bytes each way.

TEST(ZipBuffers, ReadsAndWritesGoThroughFullBuffers)
{
    Expansion expansion(BuildZip({Stored("stored.bin", TextOf(20000)), Deflated("deflated.txt", TextOf(50000))}));
    EXPECT_EQ(expansion.Run(), 2);
    EXPECT_LE(expansion.Source.LargestRead, ZIP_BUFFER_SIZE);
    for (const WrittenFile& file : expansion.Target.Files) {
        ASSERT_FALSE(file.WriteSizes.empty());
        for (size_t i = 0; i + 1 < file.WriteSizes.size(); i++)
            EXPECT_EQ(file.WriteSizes[i], ZIP_BUFFER_SIZE) << file.Name;
        EXPECT_LE(file.WriteSizes.back(), ZIP_BUFFER_SIZE);
    }
    EXPECT_EQ(expansion.Target.Find("deflated.txt")->Data, TextOf(50000));
}

// ---------------------------------------------------------------------------
// Inflate at buffer edges, within the compressed size, and against bombs.

// An empty, non-final stored block: 3 header bits, padding, LEN 0, NLEN 0xFFFF.
const unsigned char EMPTY_STORED_BLOCK[] = {0x00, 0x00, 0x00, 0xFF, 0xFF};

TEST(ZipInflate, CallsThatTakeInputButGiveNoOutputDoNotEndTheStream)
{
    // More than a whole read buffer of empty blocks before the data.
    TestEntry padded = Deflated("padded.txt", TextOf(3000));
    padded.HasData = true;
    for (int i = 0; i < 2000; i++)
        padded.Data.insert(padded.Data.end(), EMPTY_STORED_BLOCK, EMPTY_STORED_BLOCK + 5);
    Bytes stream = Deflate(padded.Content);
    padded.Data.insert(padded.Data.end(), stream.begin(), stream.end());
    Expansion expansion(BuildZip({padded}));
    EXPECT_EQ(expansion.Run(), 1);
    ASSERT_EQ(expansion.Target.Files.size(), 1u);
    EXPECT_EQ(expansion.Target.Files[0].Data, padded.Content);

    // The first buffer ends inside the dynamic block's header, at each of many places.
    for (int tail = 1; tail <= 60; tail++) {
        TestEntry entry = Deflated("a", TextOf(5000));
        entry.LocalExtra = (uint16_t)(ZIP_BUFFER_SIZE - 31 - tail);
        Expansion split(BuildZip({entry}));
        EXPECT_EQ(split.Run(), 1) << tail;
        ASSERT_EQ(split.Target.Files.size(), 1u);
        EXPECT_EQ(split.Target.Files[0].Data, entry.Content) << tail;
    }
}

TEST(ZipInflate, NeverReadsPastTheCompressedSize)
{
    // A final stored block of 10 bytes; the directory claims 3 bytes less of
    // it. Inflate must not see them, so the file comes out short.
    Bytes content = BytesOf("0123456789");
    TestEntry entry = Deflated("a.txt", content);
    entry.HasData = true;
    entry.Data = {0x01, 10, 0, 0xF5, 0xFF};
    entry.Data.insert(entry.Data.end(), content.begin(), content.end());
    entry.HasSizes = true;
    entry.CompressedSize = (uint32_t)entry.Data.size() - 3;
    entry.UncompressedSize = 10;
    Expansion expansion(BuildZip({entry}));
    EXPECT_EQ(expansion.Run(), ZIP_BAD_CRC);
    ASSERT_EQ(expansion.Target.Files.size(), 1u);
    EXPECT_EQ(expansion.Target.Files[0].Data, BytesOf("0123456"));
}

TEST(ZipInflate, OutputBeyondTheDeclaredSizeIsNeverWritten)
{
    // 4 MB of zeros deflate to about 4 KB; the directory says 1000 bytes.
    Bytes zeros(4 << 20, 0);
    for (uint16_t method : {ZIP_METHOD_DEFLATED, ZIP_METHOD_STORED}) {
        TestEntry bomb = method == ZIP_METHOD_DEFLATED ? Deflated("bomb", zeros) : Stored("bomb", Bytes(20000, 0));
        bomb.HasSizes = true;
        bomb.CompressedSize = (uint32_t)(method == ZIP_METHOD_DEFLATED ? Deflate(zeros).size() : 20000);
        bomb.UncompressedSize = 1000;
        bomb.HasCrc = true;
        bomb.CrcValue = Crc(Bytes(1000, 0));
        Expansion expansion(BuildZip({bomb, Stored("next.txt", BytesOf("next"))}));
        EXPECT_EQ(expansion.Run(), ZIP_BAD_CRC) << method;
        ASSERT_NE(expansion.Target.Find("bomb"), nullptr);
        EXPECT_EQ(expansion.Target.Find("bomb")->Data.size(), 1000u);
        EXPECT_NE(expansion.Target.Find("next.txt"), nullptr);
    }
}

TEST(ZipInflate, DamagedStreamsEndTheFileEarly)
{
    TestEntry entry = Deflated("a.txt", TextOf(20000));
    entry.HasData = true;
    entry.Data = Deflate(entry.Content);
    entry.Data[entry.Data.size() / 2] ^= 0x55;
    entry.Data[entry.Data.size() / 2 + 1] ^= 0xAA;
    Expansion expansion(BuildZip({entry}));
    EXPECT_EQ(expansion.Run(), ZIP_BAD_CRC);

    // Data that is not deflate at all.
    TestEntry garbage = Deflated("b.txt", TextOf(100));
    garbage.HasData = true;
    garbage.Data = Bytes(300, 0xFF);
    Expansion other(BuildZip({garbage}));
    EXPECT_EQ(other.Run(), ZIP_BAD_CRC);
}

// ---------------------------------------------------------------------------
// Lying directories: never a crash, a loop, or a result of success with
// wrong data.

void PatchLE32(Bytes& zip, size_t offset, uint32_t value)
{
    WriteLE32(zip.data() + offset, value);
}

void PatchLE16(Bytes& zip, size_t offset, uint16_t value)
{
    WriteLE16(zip.data() + offset, value);
}

Bytes TwoEntryArchive()
{
    return BuildZip({Deflated("a.txt", TextOf(2000)), Stored("b.txt", BytesOf("bee"))}, "a comment");
}

TEST(ZipLyingDirectories, FieldsThatPointAnywhere)
{
    const Bytes original = TwoEntryArchive();
    const size_t endRecord = original.size() - ZIP_END_RECORD_SIZE - strlen("a comment");
    const uint32_t central = ReadLE32(original.data() + endRecord + 16);
    enum { FAILS, SUCCEEDS, EITHER };
    struct LieCase {
        const char* What;
        std::function<void(Bytes&)> Patch;
        int Outcome;
    } cases[] = {
        {"directory offset past the end", [&](Bytes& z) { PatchLE32(z, endRecord + 16, 0xFFFFFFF0u); }, FAILS},
        {"directory offset at a local header", [&](Bytes& z) { PatchLE32(z, endRecord + 16, 0); }, FAILS},
        {"huge entry count", [&](Bytes& z) { PatchLE16(z, endRecord + 8, 0xFFFF); PatchLE16(z, endRecord + 10, 0xFFFF); }, SUCCEEDS},
        {"comment length past the end", [&](Bytes& z) { PatchLE16(z, endRecord + 20, 0xFFFF); }, SUCCEEDS},
        {"compressed size past the end", [&](Bytes& z) { PatchLE32(z, central + 20, 0xFFFFFFFFu); }, EITHER},
        {"stored size past the end", [&](Bytes& z) { PatchLE32(z, central + 46 + 5 + 20, 0x7FFFFFFFu); }, FAILS},
        {"uncompressed size huge", [&](Bytes& z) { PatchLE32(z, central + 24, 0xFFFFFFFFu); }, FAILS},
        {"name length past the record", [&](Bytes& z) { PatchLE16(z, central + 28, 0xFFFF); }, FAILS},
        {"extra length past the record", [&](Bytes& z) { PatchLE16(z, central + 30, 0xFFFF); }, FAILS},
        {"local header offset past the end", [&](Bytes& z) { PatchLE32(z, central + 42, 0xFFFFFFF0u); }, FAILS},
        {"local header at the directory", [&](Bytes& z) { PatchLE32(z, central + 42, central); }, FAILS},
        {"local name and extra lengths huge", [&](Bytes& z) { PatchLE16(z, 26, 0xFFFF); PatchLE16(z, 28, 0xFFFF); }, FAILS},
    };
    for (const LieCase& lie : cases) {
        Bytes zip = TwoEntryArchive();
        lie.Patch(zip);
        Expansion expansion(zip);
        int result = expansion.Run();
        if (lie.Outcome == SUCCEEDS) {
            EXPECT_EQ(result, 2) << lie.What;
        } else if (lie.Outcome == FAILS) {
            EXPECT_LT(result, 0) << lie.What;
        }
        const WrittenFile* a = expansion.Target.Find("a.txt");
        if (result == 2) {
            EXPECT_TRUE(a && a->Data == TextOf(2000)) << lie.What;
        }
        for (const WrittenFile& file : expansion.Target.Files)
            EXPECT_LE(file.Data.size(), 2000u) << lie.What;
    }
}

TEST(ZipLyingDirectories, TruncationsAndFlippedBytes)
{
    const Bytes zip = TwoEntryArchive();
    // Every prefix that cuts more than the comment lacks the end record or a
    // part of what it points to.
    const size_t comment = strlen("a comment");
    for (size_t length = 0; length < zip.size(); length++) {
        Expansion expansion(Bytes(zip.begin(), zip.begin() + (long)length));
        int result = expansion.Run();
        if (length < zip.size() - comment) {
            EXPECT_NE(result, 2) << length;
        } else {
            EXPECT_EQ(result, 2) << length;
        }
    }
    // Whatever one spoilt byte does, success means the right data.
    for (size_t position = 0; position < zip.size(); position++) {
        Bytes spoilt = zip;
        spoilt[position] ^= 0xFF;
        Expansion expansion(spoilt);
        if (expansion.Run() != 2)
            continue;
        for (const WrittenFile& file : expansion.Target.Files) {
            if (file.Data.size() == 3) {
                EXPECT_EQ(file.Data, BytesOf("bee")) << position;
            } else {
                EXPECT_EQ(file.Data, TextOf(2000)) << position;
            }
        }
    }
}

// The central record of a one-entry archive of BuildZip, count times over.
Bytes RepeatedRecords(const Bytes& zip, int count)
{
    uint32_t central = CentralOffset(zip);
    Bytes record(zip.begin() + central, zip.end() - ZIP_END_RECORD_SIZE);
    Bytes out(zip.begin(), zip.begin() + central);
    for (int i = 0; i < count; i++)
        out.insert(out.end(), record.begin(), record.end());
    Put32(out, ZIP_END_RECORD_SIGNATURE);
    Put32(out, 0);
    Put16(out, (uint32_t)count);
    Put16(out, (uint32_t)count);
    Put32(out, (uint32_t)(record.size() * (size_t)count));
    Put32(out, central);
    Put16(out, 0);
    return out;
}

TEST(ZipLyingDirectories, OverlappingEntriesAreRefusedBeforeAnythingIsWritten)
{
    const Bytes two = BuildZip({Stored("a.txt", TextOf(100)), Stored("b.txt", BytesOf("bee"))});
    const uint32_t central = CentralOffset(two);
    const uint32_t second = central + ZIP_CENTRAL_HEADER_SIZE + 5; // b.txt's central record
    struct {
        const char* What;
        Bytes Zip;
    } cases[] = {
        // many records naming one local header: one entry's work, many times over
        {"one local header named 65535 times", RepeatedRecords(BuildZip({Deflated("a.txt", TextOf(3000))}), 65535)},
        {"a local header inside another entry's data",
         [&] { Bytes z = two; PatchLE32(z, second + 42, ZIP_LOCAL_HEADER_SIZE + 5 + 10); return z; }()},
        {"data that runs into the next local header",
         [&] { Bytes z = two; PatchLE32(z, central + 20, 101); return z; }()},
        // only the local header's own lengths tell where its data begins
        {"a local extra field that runs into the next entry", [&] { Bytes z = two; PatchLE16(z, 28, 1); return z; }()},
        // whatever ends the listing, what was listed is checked
        {"overlapping records before a damaged one",
         [&] {
             Bytes z = RepeatedRecords(BuildZip({Stored("a.txt", BytesOf("a"))}), 3);
             z[CentralOffset(z) + 2 * (ZIP_CENTRAL_HEADER_SIZE + 5)] = 'X';
             return z;
         }()},
    };
    for (const auto& c : cases) {
        Expansion expansion(c.Zip);
        Journal journal;
        expansion.Target.Log = &journal;
        EXPECT_EQ(expansion.Run(), ZIP_NO_DIRECTORY) << c.What;
        EXPECT_EQ(expansion.DirectoryResult, ZIP_NO_DIRECTORY) << c.What;
        EXPECT_EQ(expansion.List.Count, 0) << c.What;
        EXPECT_EQ(journal.Events.find_first_of("cwf"), std::string::npos) << c.What;
    }
    // The same two entries listed in another order than their data lie in
    // are sound.
    Bytes swapped = two;
    const size_t record = ZIP_CENTRAL_HEADER_SIZE + 5;
    std::copy(two.begin() + second, two.begin() + second + record, swapped.begin() + central);
    std::copy(two.begin() + central, two.begin() + central + record, swapped.begin() + second);
    Expansion inOtherOrder(swapped);
    EXPECT_EQ(inOtherOrder.Run(), 2);
    EXPECT_EQ(inOtherOrder.Target.Files[0].Name, "b.txt");
    EXPECT_EQ(inOtherOrder.Target.Files[1].Data, TextOf(100));
}

TEST(ZipLyingDirectories, EndRecordSearch)
{
    // The record behind a 65535-byte comment is still found ...
    Bytes longZip = BuildZip({Stored("a", BytesOf("a"))}, std::string(65535, 'c'));
    Expansion longComment(longZip);
    EXPECT_EQ(longComment.Run(), 1);
    EXPECT_EQ(longComment.Archive.CommentOffset, longZip.size() - 65535);
    EXPECT_EQ(longComment.Archive.CommentLength, 65535u);
    // ... a fake record inside the comment does not hide the true one ...
    std::string fake(40, 'c');
    memcpy(&fake[4], "PK\x05\x06", 4);
    Expansion fakeInComment(BuildZip({Stored("a", BytesOf("a"))}, fake));
    EXPECT_EQ(fakeInComment.Run(), 1);
    EXPECT_EQ(fakeInComment.Archive.CommentLength, 40u);
    // ... and bytes after the archive are tolerated; a comment that claims
    // more than the archive holds is cut at its end.
    Bytes trailing = BuildZip({Stored("a", BytesOf("a"))});
    trailing.insert(trailing.end(), 100, 'x');
    Expansion withTrailing(trailing);
    EXPECT_EQ(withTrailing.Run(), 1);
    EXPECT_EQ(withTrailing.Archive.CommentLength, 0u);
    Bytes cut = BuildZip({Stored("a", BytesOf("a"))}, "comment");
    cut.resize(cut.size() - 3);
    Expansion cutComment(cut);
    EXPECT_EQ(cutComment.Run(), 1);
    EXPECT_EQ(cutComment.Archive.CommentOffset + cutComment.Archive.CommentLength, cut.size());
}

// The code page recorded in the comment: only a whole record that ends the
// archive counts, whatever else the comment or the bytes after it hold.
TEST(ZipComment, RecordedCodePage)
{
    auto withTrailing = [](Bytes zip) {
        zip.insert(zip.end(), 4, 'x');
        return zip;
    };
    Bytes record = BuildZip({Stored("a", BytesOf("a"))}, "codepage 932");
    Bytes cut = record;
    cut.resize(cut.size() - 1);
    const std::pair<Bytes, int> cases[] = {
        {record, 932},
        {BuildZip({Stored("a", BytesOf("a"))}, "codepage 1252"), 1252},
        {BuildZip({Stored("a", BytesOf("a"))}), -1},
        {BuildZip({Stored("a", BytesOf("a"))}, "codepage 932 and more"), -1},
        {withTrailing(record), -1}, // the record no longer ends the archive
        {cut, -1},                  // "codepage 93", a comment that claims one byte more
    };
    for (const auto& [zip, codePage] : cases) {
        Expansion expansion(zip);
        EXPECT_EQ(expansion.Run(), 1);
        EXPECT_EQ(expansion.Archive.RecordedCodePage, codePage) << codePage;
        // The end record alone gives the same, before any directory read.
        Expansion recordOnly(zip);
        EXPECT_EQ(ZipReadRecordedCodePage(&recordOnly.Archive), codePage) << codePage;
    }
    Expansion noArchive(BytesOf("not an archive, and no end record in it"));
    EXPECT_EQ(ZipReadRecordedCodePage(&noArchive.Archive), -1);
}

TEST(ZipDescribe, EveryResultHasItsOwnText)
{
    const int results[] = {ZIP_NO_DIRECTORY, ZIP_BAD_CRC,     ZIP_WRITE_FAILED, ZIP_READ_FAILED,
                           ZIP_SEEK_FAILED,  ZIP_OPEN_FAILED, ZIP_NO_STORAGE,   ZIP_NO_ENGINE,
                           ZIP_NO_MEMORY_NAME, ZIP_NO_MEMORY_BUFFER};
    std::vector<std::string> seen;
    for (int result : results) {
        std::string text = DescribeZipResult(result);
        EXPECT_EQ(std::find(seen.begin(), seen.end(), text), seen.end()) << text;
        EXPECT_NE(text, DescribeZipResult(-1));
        seen.push_back(text);
    }
    EXPECT_STREQ(DescribeZipResult(1), "ok");
}

} // namespace
