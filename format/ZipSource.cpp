// The ZIP reader's buffered source: the archive read through the 4096-byte
// buffer of a ZipArchive, with a progress report on each load while an
// entry's data is read, and the drains between buffers. The entry list is
// in ZipEntryList.cpp, the directory walk in ZipDirectory.cpp, the
// extraction and its two engines in ZipExtract.cpp, the result texts in
// ZipResultText.cpp; the name rule they apply is NameRule.cpp's.
#include "format/ZipReader.h"

#include <string.h>

#include "format/ZipInternal.h"

void ZipInitArchive(ZipArchive* archive, ZipSource* source)
{
    memset(archive, 0, sizeof(*archive));
    archive->Source = source;
}

void ZipDrain(ZipArchive* archive)
{
    if (archive->Target) {
        if (archive->Target->Drain)
            archive->Target->Drain(archive->Target->Context);
    } else if (archive->Drain) {
        archive->Drain(archive->DrainContext);
    }
}

int ZipOpenSource(ZipArchive* archive)
{
    archive->BufferOffset = 0;
    archive->ReadLength = 0;
    archive->ReadPosition = 0;
    archive->Reporting = 0;
    if (archive->Source->Open(archive->Source->Context) != 0)
        return ZIP_OPEN_FAILED;
    return ZIP_OK;
}

uint64_t ZipPosition(const ZipArchive* archive)
{
    return (uint64_t)archive->BufferOffset + (uint64_t)archive->ReadPosition;
}

int ZipSeek(ZipArchive* archive, uint64_t offset)
{
    uint64_t bufferStart = archive->BufferOffset;
    if (offset >= bufferStart && offset - bufferStart <= (uint64_t)archive->ReadLength) {
        archive->ReadPosition = (int)(offset - bufferStart);
        return ZIP_OK;
    }
    return ZipSeekSource(archive, offset);
}

int ZipSeekSource(ZipArchive* archive, uint64_t offset)
{
    // Offsets are 32-bit in this format; anything larger comes from a
    // lying directory.
    if (offset > 0xFFFFFFFFu)
        return ZIP_SEEK_FAILED;
    ZipDrain(archive);
    archive->BufferOffset = (uint32_t)offset;
    archive->ReadLength = 0;
    archive->ReadPosition = 0;
    if (archive->Source->Seek(archive->Source->Context, (uint32_t)offset) != 0)
        return ZIP_SEEK_FAILED;
    return ZIP_OK;
}

int ZipPercent(uint64_t bytes, uint64_t jobSize)
{
    if (jobSize == 0)
        return -1;
    // 32-bit arithmetic, as the stub shows it: an archive stays below 4 GiB,
    // so only a lying directory gives larger figures, and those are held at
    // the 32-bit limit. (A 64-bit division would also pull a helper routine
    // and its unwind table into the stub.)
    uint32_t done = bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)bytes;
    uint32_t total = jobSize > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)jobSize;
    // From 1,000,000 bytes on, dividing the divisor keeps bytes * 100 within
    // 32 bits. Below, done * 100 / total is taken without forming the
    // product, which is exact for every 32-bit done.
    if (total < 1000000)
        return (int)(done / total * 100 + done % total * 100 / total);
    return (int)(done / (total / 100));
}

void ZipReportProgress(ZipArchive* archive, uint64_t pos)
{
    ZipTarget* target = archive->Target;
    if (!target || !target->Progress)
        return;
    uint64_t read = pos > archive->ObjectStart ? pos - archive->ObjectStart : 0;
    target->Progress(target->Context, ZipPercent(archive->JobDone + read, archive->JobSize));
}

int ZipLoad(ZipArchive* archive)
{
    uint64_t next = (uint64_t)archive->BufferOffset + (uint64_t)archive->ReadLength;
    if (next > 0xFFFFFFFFu)
        return 0;
    archive->BufferOffset = (uint32_t)next;
    archive->ReadLength = 0;
    archive->ReadPosition = 0;
    int result = 0;
    while (archive->ReadLength < ZIP_BUFFER_SIZE) {
        int wanted = ZIP_BUFFER_SIZE - archive->ReadLength;
        int got = archive->Source->Read(archive->Source->Context, archive->ReadBuffer + archive->ReadLength, wanted);
        if (got < 0 || got > wanted) {
            result = ZIP_READ_FAILED;
            break;
        }
        if (got == 0)
            break;
        archive->ReadLength += got;
    }
    if (archive->Reporting)
        ZipReportProgress(archive, archive->BufferOffset);
    ZipDrain(archive);
    return result < 0 ? result : archive->ReadLength;
}

int ZipReadBytes(ZipArchive* archive, unsigned char* out, int length)
{
    int copied = 0;
    while (copied < length) {
        if (archive->ReadPosition == archive->ReadLength) {
            int loaded = ZipLoad(archive);
            if (loaded < 0)
                return loaded;
            if (loaded == 0)
                break;
        }
        int chunk = archive->ReadLength - archive->ReadPosition;
        if (chunk > length - copied)
            chunk = length - copied;
        memcpy(out + copied, archive->ReadBuffer + archive->ReadPosition, (size_t)chunk);
        archive->ReadPosition += chunk;
        copied += chunk;
    }
    return copied;
}
