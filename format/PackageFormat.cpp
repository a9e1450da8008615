/*
 * Converts package descriptors and segment headers between their in-memory structs and the
 * little-endian bytes of a package, and checks a descriptor's fields. A reader decodes the record,
 * descrambles its texts and only then checks it, since a zero byte marks the end of a text only in
 * plain form. A writer goes the other way, scrambling the texts before it encodes. The functions
 * keep no state of their own and work on the caller's buffers.
 */
#include "format/PackageFormat.h"

#include <string.h>

#include "format/ByteOrder.h"
#include "format/Scramble.h"

// Copies field by field at fixed offsets, so neither the struct's padding nor the host's byte
// order affects the result. No value is judged here; that is left to CheckDescriptor.
void DecodeDescriptor(const unsigned char record[DESCRIPTOR_RECORD_SIZE], PackageDescriptor* descriptor)
{
    descriptor->RecordSize = ReadLE32(record + OFFSET_RECORD_SIZE);
    descriptor->FormatVersion = ReadLE32(record + OFFSET_FORMAT_VERSION);
    descriptor->DataOffset = (int32_t)ReadLE32(record + OFFSET_DATA_OFFSET);
    descriptor->SegmentCount = (int32_t)ReadLE32(record + OFFSET_SEGMENT_COUNT);
    descriptor->PackageSize = (int32_t)ReadLE32(record + OFFSET_PACKAGE_SIZE);
    descriptor->TotalBlocks = (int32_t)ReadLE32(record + OFFSET_TOTAL_BLOCKS);
    descriptor->Reserved = ReadLE32(record + OFFSET_RESERVED);
    memcpy(descriptor->Password, record + OFFSET_PASSWORD, PASSWORD_FIELD_SIZE);
    memcpy(descriptor->SetupCommand, record + OFFSET_SETUP_COMMAND, SETUP_COMMAND_FIELD_SIZE);
    memcpy(descriptor->ProductName, record + OFFSET_PRODUCT_NAME, PRODUCT_NAME_FIELD_SIZE);
    memcpy(descriptor->SourceRoot, record + OFFSET_SOURCE_ROOT, SOURCE_ROOT_FIELD_SIZE);
}

void EncodeDescriptor(const PackageDescriptor* descriptor, unsigned char record[DESCRIPTOR_RECORD_SIZE])
{
    WriteLE32(record + OFFSET_RECORD_SIZE, descriptor->RecordSize);
    WriteLE32(record + OFFSET_FORMAT_VERSION, descriptor->FormatVersion);
    WriteLE32(record + OFFSET_DATA_OFFSET, (uint32_t)descriptor->DataOffset);
    WriteLE32(record + OFFSET_SEGMENT_COUNT, (uint32_t)descriptor->SegmentCount);
    WriteLE32(record + OFFSET_PACKAGE_SIZE, (uint32_t)descriptor->PackageSize);
    WriteLE32(record + OFFSET_TOTAL_BLOCKS, (uint32_t)descriptor->TotalBlocks);
    WriteLE32(record + OFFSET_RESERVED, descriptor->Reserved);
    memcpy(record + OFFSET_PASSWORD, descriptor->Password, PASSWORD_FIELD_SIZE);
    memcpy(record + OFFSET_SETUP_COMMAND, descriptor->SetupCommand, SETUP_COMMAND_FIELD_SIZE);
    memcpy(record + OFFSET_PRODUCT_NAME, descriptor->ProductName, PRODUCT_NAME_FIELD_SIZE);
    memcpy(record + OFFSET_SOURCE_ROOT, descriptor->SourceRoot, SOURCE_ROOT_FIELD_SIZE);
}

// Each field gets a call of its own because the position index restarts with each; one call across
// all four would not match the stored form.
void DescrambleDescriptorTexts(PackageDescriptor* descriptor)
{
    DescrambleBytes(descriptor->Password, PASSWORD_FIELD_SIZE);
    DescrambleBytes(descriptor->SetupCommand, SETUP_COMMAND_FIELD_SIZE);
    DescrambleBytes(descriptor->ProductName, PRODUCT_NAME_FIELD_SIZE);
    DescrambleBytes(descriptor->SourceRoot, SOURCE_ROOT_FIELD_SIZE);
}

void ScrambleDescriptorTexts(PackageDescriptor* descriptor)
{
    ScrambleBytes(descriptor->Password, PASSWORD_FIELD_SIZE);
    ScrambleBytes(descriptor->SetupCommand, SETUP_COMMAND_FIELD_SIZE);
    ScrambleBytes(descriptor->ProductName, PRODUCT_NAME_FIELD_SIZE);
    ScrambleBytes(descriptor->SourceRoot, SOURCE_ROOT_FIELD_SIZE);
}

int DescriptorTextLength(const unsigned char* field, int fieldSize)
{
    // The search stops at the field's width, so a text without a terminator is never read past its
    // end. A 40-byte password field thus holds at most 39 characters, and an empty text gives 0,
    // not -1.
    const void* terminator = memchr(field, 0, (size_t)fieldSize);
    if (!terminator)
        return -1;
    return (int)((const unsigned char*)terminator - field);
}

int CheckDescriptor(const PackageDescriptor* descriptor)
{
    // Faults accumulate instead of ending the check at the first: SegmentCount 0 and TotalBlocks 0
    // in an otherwise sound record give 32 + 64 = 96.
    int faults = 0;
    if (descriptor->RecordSize != DESCRIPTOR_RECORD_SIZE || descriptor->FormatVersion != DESCRIPTOR_FORMAT_VERSION)
        faults |= DESCRIPTOR_OTHER_FORMAT;
    if (DescriptorTextLength(descriptor->Password, PASSWORD_FIELD_SIZE) < 0)
        faults |= DESCRIPTOR_OPEN_PASSWORD;
    if (DescriptorTextLength(descriptor->SetupCommand, SETUP_COMMAND_FIELD_SIZE) < 0)
        faults |= DESCRIPTOR_OPEN_SETUP_COMMAND;
    if (DescriptorTextLength(descriptor->ProductName, PRODUCT_NAME_FIELD_SIZE) < 0)
        faults |= DESCRIPTOR_OPEN_PRODUCT_NAME;
    if (DescriptorTextLength(descriptor->SourceRoot, SOURCE_ROOT_FIELD_SIZE) < 0)
        faults |= DESCRIPTOR_OPEN_SOURCE_ROOT;
    if (descriptor->SegmentCount <= 0)
        faults |= DESCRIPTOR_NO_SEGMENTS;
    if (descriptor->TotalBlocks <= 0)
        faults |= DESCRIPTOR_NO_BLOCKS;
    return faults;
}

int EncodeSegmentHeader(const SegmentHeader* header, unsigned char* out, int capacity)
{
    // Must precede the sum and the copy: it bounds the size to 272 and keeps memcpy within Name.
    // Both refusals return before anything is written to out.
    if (header->NameLength < SEGMENT_NAME_MIN || header->NameLength > SEGMENT_NAME_MAX)
        return 0;
    int size = SEGMENT_FIXED_SIZE + header->NameLength;
    if (size > capacity)
        return 0;
    WriteLE32(out, (uint32_t)header->NameLength);
    memcpy(out + SEGMENT_NAME_LENGTH_SIZE, header->Name, (size_t)header->NameLength);
    // The sizes follow the name directly, unaligned: a 5-byte name puts them at offset 9, in a
    // header of 17 bytes.
    unsigned char* sizes = out + SEGMENT_NAME_LENGTH_SIZE + header->NameLength;
    WriteLE32(sizes + SEGMENT_SIZES_DOS_DATE_TIME, header->DosDateTime);
    WriteLE32(sizes + SEGMENT_SIZES_ARCHIVE_SIZE, (uint32_t)header->ArchiveSize);
    return size;
}

int32_t CountCopyBlocks(int32_t archiveSize)
{
    if (archiveSize <= 0)
        return 0;
    // Adding the remainder's block after the division avoids the overflow that rounding up
    // beforehand would risk near the 32-bit limit. 8192 bytes give 1 block, 8193 give 2.
    return archiveSize / COPY_BLOCK_SIZE + (archiveSize % COPY_BLOCK_SIZE ? 1 : 0);
}
