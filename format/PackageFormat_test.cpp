/*
 * These tests pin the byte layout of the package descriptor record and of the segment headers, and
 * the checks made on both. Descriptor tests start from one sample, encode it into a raw record,
 * compare bytes at literal offsets, then decode and compare the whole structure. Scrambling works
 * on the structure's texts before encoding, so reading reverses it after decoding. Segment tests
 * encode a header and read it back in two steps, because the name's length decides where the later
 * fields lie. The last test covers how an archive size is turned into a number of copy blocks.
 */
#include "format/PackageFormat.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "format/ByteOrder.h"
#include "format/Scramble.h"

namespace {

using Bytes = std::vector<unsigned char>;

PackageDescriptor SampleDescriptor()
{
    PackageDescriptor d;
    // The whole structure is zeroed first because the tests compare descriptors with memcmp, where
    // the unused tail of each text field counts too.
    memset(&d, 0, sizeof(d));
    d.RecordSize = DESCRIPTOR_RECORD_SIZE;
    d.FormatVersion = DESCRIPTOR_FORMAT_VERSION;
    d.DataOffset = 0x00012345;
    // A negative count shows that the sign survives encoding, as FD FF FF FF. CheckDescriptor
    // reports such a count as a fault, so the Check test replaces it.
    d.SegmentCount = -3;
    d.PackageSize = 0x7FFFFFFF;
    d.TotalBlocks = 17;
    d.Reserved = 0xA5A5A5A5u;
    strcpy((char*)d.Password, "secret");
    strcpy((char*)d.SetupCommand, "SETUP.EXE /q");
    strcpy((char*)d.ProductName, "Sample Product");
    strcpy((char*)d.SourceRoot, "C:\\BUILD\\");
    return d;
}

TEST(Descriptor, FieldsSitAtTheirOffsetsLittleEndian)
{
    PackageDescriptor d = SampleDescriptor();
    unsigned char record[DESCRIPTOR_RECORD_SIZE];
    // The filler differs from zero, so a byte that the encoder left unwritten would not pass for a
    // terminator or for padding.
    memset(record, 0xEE, sizeof(record));
    EncodeDescriptor(&d, record);
    const unsigned char expectedHead[28] = {
        0x94, 0x01, 0x00, 0x00, // RecordSize 404
        0x06, 0x00, 0x00, 0x00, // FormatVersion 6
        0x45, 0x23, 0x01, 0x00, // DataOffset
        0xFD, 0xFF, 0xFF, 0xFF, // SegmentCount -3
        0xFF, 0xFF, 0xFF, 0x7F, // PackageSize
        0x11, 0x00, 0x00, 0x00, // TotalBlocks 17
        0xA5, 0xA5, 0xA5, 0xA5, // Reserved
    };
    EXPECT_EQ(Bytes(record, record + 28), Bytes(expectedHead, expectedHead + 28));
    // The offsets are written as numbers, so a changed field size shows up here: 28 + 40 = 68, 68
    // + 128 = 196, 196 + 80 = 276, and 276 + 128 = 404, the record's size.
    EXPECT_STREQ((const char*)record + 28, "secret");
    EXPECT_STREQ((const char*)record + 68, "SETUP.EXE /q");
    EXPECT_STREQ((const char*)record + 196, "Sample Product");
    EXPECT_STREQ((const char*)record + 276, "C:\\BUILD\\");
    EXPECT_EQ(record[403], 0); // the last byte belongs to SourceRoot

    // Left uninitialised, so the comparison relies on DecodeDescriptor filling the structure, text
    // tails included.
    PackageDescriptor back;
    DecodeDescriptor(record, &back);
    EXPECT_EQ(memcmp(&back, &d, sizeof(d)), 0);
}

TEST(Descriptor, EachTextIsScrambledOnItsOwn)
{
    PackageDescriptor d = SampleDescriptor();
    // Scrambling works in place, so the readable copy must be taken before it.
    PackageDescriptor plain = d;
    ScrambleDescriptorTexts(&d);
    // Each field starts at position 0: its first bytes are those of the
    // text scrambled alone.
    unsigned char alone[8] = {'s', 'e', 'c', 'r', 'e', 't', 0, 0};
    // Eight bytes are scrambled, not six, because the zero bytes after the text are scrambled
    // along with it in the field.
    ScrambleBytes(alone, 8);
    EXPECT_EQ(memcmp(d.Password, alone, 8), 0);

    unsigned char record[DESCRIPTOR_RECORD_SIZE];
    EncodeDescriptor(&d, record);
    // Descrambling the whole record in one run does not give the texts: each
    // begins at an offset of 4 modulo 8.
    unsigned char wholeRun[DESCRIPTOR_RECORD_SIZE];
    memcpy(wholeRun, record, sizeof(record));
    DescrambleBytes(wholeRun, DESCRIPTOR_RECORD_SIZE);
    // Seven bytes take in the terminator. The password starts at 28, and 28 modulo 8 is 4, so a
    // run begun at byte 0 reaches it in a different position than a run begun at the field.
    EXPECT_NE(memcmp(wholeRun + OFFSET_PASSWORD, "secret", 7), 0);

    PackageDescriptor read;
    DecodeDescriptor(record, &read);
    // The texts are descrambled field by field, each from position 0 again, which restores the
    // zero tails as well as the letters.
    DescrambleDescriptorTexts(&read);
    EXPECT_EQ(memcmp(&read, &plain, sizeof(plain)), 0);
}

TEST(Descriptor, TextLength)
{
    unsigned char field[PASSWORD_FIELD_SIZE];
    memset(field, 'x', sizeof(field));
    EXPECT_EQ(DescriptorTextLength(field, PASSWORD_FIELD_SIZE), -1); // no terminator within the field
    // Index 39 is the field's last byte, so 39 is the longest text that still counts as closed.
    field[39] = 0;
    EXPECT_EQ(DescriptorTextLength(field, PASSWORD_FIELD_SIZE), 39);
    field[0] = 0;
    EXPECT_EQ(DescriptorTextLength(field, PASSWORD_FIELD_SIZE), 0);
}

// Every fault a descriptor can have, alone and together; a text is open when
// its field holds no zero byte.
TEST(Descriptor, Check)
{
    // Spoil is a plain function pointer, which works because the lambdas capture nothing; each one
    // changes only the descriptor it is handed.
    struct Case {
        const char* Name;
        void (*Spoil)(PackageDescriptor*);
        int Faults;
    } cases[] = {
        {"sound", [](PackageDescriptor*) {}, 0},
        {"other size", [](PackageDescriptor* d) { d->RecordSize = 400; }, DESCRIPTOR_OTHER_FORMAT},
        {"other version", [](PackageDescriptor* d) { d->FormatVersion = 5; }, DESCRIPTOR_OTHER_FORMAT},
        {"password", [](PackageDescriptor* d) { memset(d->Password, 'x', PASSWORD_FIELD_SIZE); },
         DESCRIPTOR_OPEN_PASSWORD},
        {"setup command", [](PackageDescriptor* d) { memset(d->SetupCommand, 'x', SETUP_COMMAND_FIELD_SIZE); },
         DESCRIPTOR_OPEN_SETUP_COMMAND},
        {"product name", [](PackageDescriptor* d) { memset(d->ProductName, 'x', PRODUCT_NAME_FIELD_SIZE); },
         DESCRIPTOR_OPEN_PRODUCT_NAME},
        {"source root", [](PackageDescriptor* d) { memset(d->SourceRoot, 'x', SOURCE_ROOT_FIELD_SIZE); },
         DESCRIPTOR_OPEN_SOURCE_ROOT},
        {"last byte", [](PackageDescriptor* d) { memset(d->SourceRoot, 'x', SOURCE_ROOT_FIELD_SIZE - 1); }, 0},
        {"no segments", [](PackageDescriptor* d) { d->SegmentCount = 0; }, DESCRIPTOR_NO_SEGMENTS},
        {"negative segments", [](PackageDescriptor* d) { d->SegmentCount = INT32_MIN; }, DESCRIPTOR_NO_SEGMENTS},
        {"no blocks", [](PackageDescriptor* d) { d->TotalBlocks = 0; }, DESCRIPTOR_NO_BLOCKS},
        {"everything",
         [](PackageDescriptor* d) {
             // The fill makes both counts 0x78787878, which is positive and no fault, so they are
             // set to -1 afterwards. It also removes the zero bytes from all four texts and spoils
             // the size and the version.
             memset(d, 'x', sizeof *d);
             d->SegmentCount = -1;
             d->TotalBlocks = -1;
         },
         DESCRIPTOR_OTHER_FORMAT | DESCRIPTOR_OPEN_TEXT | DESCRIPTOR_NO_SEGMENTS | DESCRIPTOR_NO_BLOCKS},
    };
    for (const Case& c : cases) {
        PackageDescriptor d = SampleDescriptor();
        // The sample's -3 would add DESCRIPTOR_NO_SEGMENTS to every case, so a valid count is set
        // before the case spoils the descriptor.
        d.SegmentCount = 2;
        c.Spoil(&d);
        EXPECT_EQ(CheckDescriptor(&d), c.Faults) << c.Name;
    }
}

// Fills the whole name whatever nameLength says, so lengths outside the range can be tried without
// reading unset bytes. The pattern holds a zero at index 73 (73 * 7 + 1 = 512), so a long name
// survives only if it is copied by length and not up to a terminator.
SegmentHeader Header(int32_t nameLength, int32_t archiveSize)
{
    SegmentHeader h;
    memset(&h, 0, sizeof(h));
    h.NameLength = nameLength;
    for (int i = 0; i < SEGMENT_NAME_MAX; i++)
        h.Name[i] = (unsigned char)(i * 7 + 1);
    h.DosDateTime = 0x6DBD585Du;
    h.ArchiveSize = archiveSize;
    return h;
}

TEST(Segment, LayoutAndRoundTrip)
{
    // 1 and 260 are the ends of the valid range. The odd lengths put the later fields at unaligned
    // offsets: with 5, the date lies at 9, the archive size at 13, and the header takes 17 bytes.
    for (int32_t length : {1, 5, 259, 260}) {
        SegmentHeader h = Header(length, 8193);
        unsigned char out[SEGMENT_HEADER_MAX];
        int size = EncodeSegmentHeader(&h, out, sizeof(out));
        ASSERT_EQ(size, 12 + length);
        EXPECT_EQ(ReadLE32(out), (uint32_t)length);
        EXPECT_EQ(memcmp(out + 4, h.Name, (size_t)length), 0);
        EXPECT_EQ(ReadLE32(out + 4 + length), 0x6DBD585Du);
        EXPECT_EQ(ReadLE32(out + 8 + length), 8193u);

        // Read back in the readers' two steps: the name's length, then the
        // sizes after the name.
        int32_t nameLength = 0;
        ASSERT_EQ(DecodeSegmentNameLength(out, &nameLength), SEGMENT_DECODE_OK);
        EXPECT_EQ(nameLength, length);
        uint32_t dosDateTime = 0;
        int32_t archiveSize = 0;
        ASSERT_EQ(DecodeSegmentSizes(out + SEGMENT_NAME_LENGTH_SIZE + nameLength, &dosDateTime, &archiveSize),
                  SEGMENT_DECODE_OK);
        EXPECT_EQ(dosDateTime, h.DosDateTime);
        EXPECT_EQ(archiveSize, 8193);

        // One byte too little room gives 0 and not a shortened header.
        EXPECT_EQ(EncodeSegmentHeader(&h, out, size - 1), 0);
    }
}

TEST(Segment, BadFields)
{
    struct {
        int32_t NameLength, ArchiveSize;
        int Decoded;
    } cases[] = {
        {0, 10, SEGMENT_DECODE_BAD_NAME},   {-1, 10, SEGMENT_DECODE_BAD_NAME},
        {261, 10, SEGMENT_DECODE_BAD_NAME}, {INT32_MIN, 10, SEGMENT_DECODE_BAD_NAME},
        {4, 0, SEGMENT_DECODE_BAD_SIZE},    {4, -1, SEGMENT_DECODE_BAD_SIZE},
        {4, INT32_MIN, SEGMENT_DECODE_BAD_SIZE},
    };
    for (const auto& c : cases) {
        unsigned char bytes[SEGMENT_HEADER_MAX + 16];
        memset(bytes, 0, sizeof(bytes));
        WriteLE32(bytes, (uint32_t)c.NameLength);
        // Only a valid length moves the size field: with 4 it lies at 8 + 4 = 12. For a bad length
        // the offset stays inside the buffer, and the size is not decoded in those rows.
        int name = c.NameLength >= 1 && c.NameLength <= SEGMENT_NAME_MAX ? c.NameLength : 0;
        WriteLE32(bytes + 8 + name, (uint32_t)c.ArchiveSize);
        int32_t nameLength = 0;
        int decoded = DecodeSegmentNameLength(bytes, &nameLength);
        // The length is handed back even when it is refused, so a caller can report it.
        EXPECT_EQ(nameLength, c.NameLength);
        // The second step uses nameLength as an offset, so it may run only after the first step
        // has accepted it.
        if (decoded == SEGMENT_DECODE_OK) {
            uint32_t dosDateTime;
            int32_t archiveSize = 0;
            decoded = DecodeSegmentSizes(bytes + SEGMENT_NAME_LENGTH_SIZE + nameLength, &dosDateTime, &archiveSize);
            EXPECT_EQ(archiveSize, c.ArchiveSize);
        }
        EXPECT_EQ(decoded, c.Decoded) << c.NameLength;
        SegmentHeader encoded = Header(c.NameLength, c.ArchiveSize);
        if (c.Decoded == SEGMENT_DECODE_BAD_NAME) {
            EXPECT_EQ(EncodeSegmentHeader(&encoded, bytes, sizeof(bytes)), 0);
        }
    }
}

// A block is 8192 bytes and a part of one counts as whole; sizes of zero or less need none.
// INT32_MAX gives 262144, since 262144 * 8192 is 2^31; adding 8191 to it in 32 bits first would
// overflow.
TEST(Segment, CopyBlocks)
{
    struct {
        int32_t Size, Blocks;
    } cases[] = {{1, 1}, {8191, 1}, {8192, 1}, {8193, 2}, {16384, 2}, {16385, 3}, {0, 0}, {-1, 0},
                 {INT32_MIN, 0}, {INT32_MAX, 262144}};
    for (const auto& c : cases)
        EXPECT_EQ(CountCopyBlocks(c.Size), c.Blocks) << c.Size;
}

} // namespace
