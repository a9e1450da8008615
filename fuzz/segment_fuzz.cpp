// The descriptor and segment codecs over arbitrary bytes, read as a package
// is: a 404-byte descriptor record, checked as the stub and sfxpack check
// it, then segment headers, each read in the readers' two steps and followed
// by its archive. Decoding and encoding again must give the same bytes, the
// scrambler must undo itself, and a descriptor that the check finds sound
// must be safe to use.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "format/DosTime.h"
#include "format/PackageFormat.h"
#include "format/Scramble.h"

// A field that the check passes holds its terminator.
static void CheckText(const unsigned char* field, int size, int faults, int openFault)
{
    // Compares two truths, so it fails both ways: an open field that was not reported, and a
    // reported field that does hold a zero byte.
    if (!(faults & openFault) != (memchr(field, 0, (size_t)size) != NULL))
        abort();
}

// Needs DESCRIPTOR_RECORD_SIZE readable bytes. The round trip runs on the raw record before any
// check, so the codec must keep every byte, even of a record that CheckDescriptor would refuse.
static void CheckRecord(const uint8_t* record)
{
    PackageDescriptor descriptor;
    DecodeDescriptor(record, &descriptor);
    unsigned char encoded[DESCRIPTOR_RECORD_SIZE];
    EncodeDescriptor(&descriptor, encoded);
    if (memcmp(encoded, record, DESCRIPTOR_RECORD_SIZE) != 0)
        abort();
    // Works on a copy; descriptor stays scrambled as the reference for the last comparison.
    PackageDescriptor plain = descriptor;
    DescrambleDescriptorTexts(&plain);
    // Runs after descrambling, because the terminators it looks for belong to the plain texts.
    int faults = CheckDescriptor(&plain);
    CheckText(plain.Password, PASSWORD_FIELD_SIZE, faults, DESCRIPTOR_OPEN_PASSWORD);
    CheckText(plain.SetupCommand, SETUP_COMMAND_FIELD_SIZE, faults, DESCRIPTOR_OPEN_SETUP_COMMAND);
    CheckText(plain.ProductName, PRODUCT_NAME_FIELD_SIZE, faults, DESCRIPTOR_OPEN_PRODUCT_NAME);
    CheckText(plain.SourceRoot, SOURCE_ROOT_FIELD_SIZE, faults, DESCRIPTOR_OPEN_SOURCE_ROOT);
    if (faults == 0 && (plain.RecordSize != DESCRIPTOR_RECORD_SIZE || plain.FormatVersion != DESCRIPTOR_FORMAT_VERSION ||
                        plain.SegmentCount <= 0 || plain.TotalBlocks <= 0))
        abort();
    ScrambleDescriptorTexts(&plain);
    // Compares the whole struct, so a change outside the text fields shows up too.
    if (memcmp(&plain, &descriptor, sizeof(plain)) != 0)
        abort();
}

static void CheckDosDateTime(uint32_t dosDateTime)
{
    CalendarTime calendar;
    DecodeDosDateTime(DosDatePart(dosDateTime), DosTimePart(dosDateTime), &calendar);
    // The packed fields can hold values that no calendar has, such as month 15 or hour 31. Days
    // stop at 28 because that day exists in every month; 30 February would come back from epoch
    // seconds as a day in March.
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
    // A shorter input skips the descriptor and is read as segments from its first byte. Faults in
    // the descriptor do not stop the segments from being read either.
    if (size >= DESCRIPTOR_RECORD_SIZE) {
        CheckRecord(data);
        data += DESCRIPTOR_RECORD_SIZE;
        size -= DESCRIPTOR_RECORD_SIZE;
    }
    while (size >= SEGMENT_NAME_LENGTH_SIZE) {
        SegmentHeader header;
        // A refusal by the decoder is a normal end of the input; only a contradiction aborts.
        if (DecodeSegmentNameLength(data, &header.NameLength) != SEGMENT_DECODE_OK)
            break;
        // This range is what keeps the copies into header.Name and name below within their arrays.
        if (header.NameLength < SEGMENT_NAME_MIN || header.NameLength > SEGMENT_NAME_MAX)
            abort();
        // The fixed size covers the name length and the sizes after the name. Testing the sum
        // first keeps the copy and DecodeSegmentSizes within the input.
        int consumed = SEGMENT_FIXED_SIZE + header.NameLength;
        if ((size_t)consumed > size)
            break;
        memcpy(header.Name, data + SEGMENT_NAME_LENGTH_SIZE, (size_t)header.NameLength);
        if (DecodeSegmentSizes(data + SEGMENT_NAME_LENGTH_SIZE + header.NameLength, &header.DosDateTime,
                               &header.ArchiveSize) != SEGMENT_DECODE_OK)
            break;
        unsigned char encoded[SEGMENT_HEADER_MAX];
        if (EncodeSegmentHeader(&header, encoded, sizeof(encoded)) != consumed || memcmp(encoded, data, (size_t)consumed))
            abort();
        unsigned char name[SEGMENT_NAME_MAX];
        memcpy(name, header.Name, (size_t)header.NameLength);
        DescrambleBytes(name, header.NameLength);
        ScrambleBytes(name, header.NameLength);
        if (memcmp(name, header.Name, (size_t)header.NameLength) != 0)
            abort();
        // The count must be the smallest that covers the archive: exactly COPY_BLOCK_SIZE bytes
        // give 1, one byte more gives 2. An archive size of 0 fails for any count, so
        // DecodeSegmentSizes must have refused it. The products are taken in 64 bits so that they
        // cannot overflow.
        int32_t blocks = CountCopyBlocks(header.ArchiveSize);
        if (blocks < 1 || (int64_t)blocks * COPY_BLOCK_SIZE < header.ArchiveSize ||
            (int64_t)(blocks - 1) * COPY_BLOCK_SIZE >= header.ArchiveSize)
            abort();
        CheckDosDateTime(header.DosDateTime);
        data += consumed;
        size -= (size_t)consumed;
        // The archive's bytes are skipped unread. A size beyond the input is cut to what is left,
        // which ends the loop.
        size_t archive = (size_t)header.ArchiveSize < size ? (size_t)header.ArchiveSize : size;
        data += archive;
        size -= archive;
    }
    return 0;
}
