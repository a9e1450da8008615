// The descriptor and segment codecs over arbitrary bytes, read as a package
// is: a 404-byte descriptor record, then segment headers, each followed by
// its archive. Decoding and encoding again must give the same bytes, and
// the scrambler must undo itself.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "format/DosTime.h"
#include "format/PackageFormat.h"
#include "format/Scramble.h"

static void CheckDescriptor(const uint8_t* record)
{
    PackageDescriptor descriptor;
    DecodeDescriptor(record, &descriptor);
    unsigned char encoded[DESCRIPTOR_RECORD_SIZE];
    EncodeDescriptor(&descriptor, encoded);
    if (memcmp(encoded, record, DESCRIPTOR_RECORD_SIZE) != 0)
        abort();
    PackageDescriptor plain = descriptor;
    DescrambleDescriptorTexts(&plain);
    int lengths[] = {DescriptorTextLength(plain.Password, PASSWORD_FIELD_SIZE),
                     DescriptorTextLength(plain.SetupCommand, SETUP_COMMAND_FIELD_SIZE),
                     DescriptorTextLength(plain.ProductName, PRODUCT_NAME_FIELD_SIZE),
                     DescriptorTextLength(plain.SourceRoot, SOURCE_ROOT_FIELD_SIZE)};
    const int widths[] = {PASSWORD_FIELD_SIZE, SETUP_COMMAND_FIELD_SIZE, PRODUCT_NAME_FIELD_SIZE,
                          SOURCE_ROOT_FIELD_SIZE};
    for (int i = 0; i < 4; i++)
        if (lengths[i] < -1 || lengths[i] >= widths[i])
            abort();
    ScrambleDescriptorTexts(&plain);
    if (memcmp(&plain, &descriptor, sizeof(plain)) != 0)
        abort();
}

static void CheckDosDateTime(uint32_t dosDateTime)
{
    CalendarTime calendar;
    DecodeDosDateTime(DosDatePart(dosDateTime), DosTimePart(dosDateTime), &calendar);
    bool valid = calendar.Month >= 1 && calendar.Month <= 12 && calendar.Day >= 1 && calendar.Day <= 28 &&
                 calendar.Hour < 24 && calendar.Minute < 60 && calendar.Second < 60;
    if (!valid)
        return;
    if (EncodeDosDate(&calendar) != DosDatePart(dosDateTime) || EncodeDosTime(&calendar) != DosTimePart(dosDateTime))
        abort();
    CalendarTime back;
    CalendarFromEpochSeconds(EpochSecondsFromCalendar(&calendar), &back);
    if (memcmp(&back, &calendar, sizeof(back)) != 0)
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size >= DESCRIPTOR_RECORD_SIZE) {
        CheckDescriptor(data);
        data += DESCRIPTOR_RECORD_SIZE;
        size -= DESCRIPTOR_RECORD_SIZE;
    }
    while (size > 0) {
        SegmentHeader header;
        int consumed = 0;
        int result = DecodeSegmentHeader(data, (int64_t)size, &header, &consumed);
        if (result != SEGMENT_DECODE_OK)
            break;
        if (consumed < SEGMENT_FIXED_SIZE + 1 || (size_t)consumed > size)
            abort();
        unsigned char encoded[SEGMENT_HEADER_MAX];
        if (EncodeSegmentHeader(&header, encoded, sizeof(encoded)) != consumed || memcmp(encoded, data, (size_t)consumed))
            abort();
        unsigned char name[SEGMENT_NAME_MAX];
        memcpy(name, header.Name, (size_t)header.NameLength);
        DescrambleBytes(name, header.NameLength);
        ScrambleBytes(name, header.NameLength);
        if (memcmp(name, header.Name, (size_t)header.NameLength) != 0)
            abort();
        int32_t blocks = CountCopyBlocks(header.ArchiveSize);
        if (blocks < 1 || (int64_t)blocks * COPY_BLOCK_SIZE < header.ArchiveSize ||
            (int64_t)(blocks - 1) * COPY_BLOCK_SIZE >= header.ArchiveSize)
            abort();
        CheckDosDateTime(header.DosDateTime);
        data += consumed;
        size -= (size_t)consumed;
        size_t archive = (size_t)header.ArchiveSize < size ? (size_t)header.ArchiveSize : size;
        data += archive;
        size -= archive;
    }
    return 0;
}
