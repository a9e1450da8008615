// The ZIP reader's buffered access to the archive, its entry list and the
// name check. The directory walk is in ZipDirectory.cpp, the extraction and
// its two engines in ZipExtract.cpp, the result texts in ZipResultText.cpp.
#include "ZipReader.h"

#include <stdlib.h>
#include <string.h>

#include "ZipInternal.h"

void ZipInitArchive(ZipArchive* archive, ZipSource* source)
{
    memset(archive, 0, sizeof(*archive));
    archive->Source = source;
}

void ZipInitEntryList(ZipEntryList* list)
{
    list->Entries = NULL;
    list->Count = 0;
    list->Capacity = 0;
}

void ZipFreeEntryList(ZipEntryList* list)
{
    for (int i = 0; i < list->Count; i++)
        free(list->Entries[i].Name);
    free(list->Entries);
    ZipInitEntryList(list);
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

void ZipCloseSource(ZipArchive* archive)
{
    ZipDrain(archive);
    archive->Source->Close(archive->Source->Context);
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

static int IsSeparator(unsigned char c)
{
    return c == '/' || c == '\\';
}

// A part (bytes [start, end)) that Windows would take for the parent
// directory: "..", or dots and spaces only with at least two dots, since
// trailing dots and spaces are dropped from a name.
static int IsParentPart(const char* start, const char* end)
{
    int dots = 0;
    for (const char* c = start; c < end; c++) {
        if (*c == '.')
            dots++;
        else if (*c != ' ')
            return 0;
    }
    return dots >= 2;
}

static int EqualsNoCase(const char* text, int length, const char* upper)
{
    for (int i = 0; i < length; i++) {
        char c = text[i] >= 'a' && text[i] <= 'z' ? (char)(text[i] - 'a' + 'A') : text[i];
        if (c != upper[i])
            return 0;
    }
    return upper[length] == 0;
}

// A part that Windows takes for a device in whatever directory it stands:
// CON, PRN, AUX, NUL, COM1 to COM9 or LPT1 to LPT9, in any case, also with
// an extension or blanks after it ("nul.txt", "COM1 "). Writing such a
// "file" writes into the device, and nothing lands on disk.
static int IsDevicePart(const char* start, const char* end)
{
    const char* stem = start;
    while (stem < end && *stem != '.' && *stem != ':')
        stem++;
    while (stem > start && stem[-1] == ' ')
        stem--;
    int length = (int)(stem - start);
    if (length == 3)
        return EqualsNoCase(start, 3, "CON") || EqualsNoCase(start, 3, "PRN") || EqualsNoCase(start, 3, "AUX") ||
               EqualsNoCase(start, 3, "NUL");
    if (length == 4 && start[3] >= '1' && start[3] <= '9')
        return EqualsNoCase(start, 3, "COM") || EqualsNoCase(start, 3, "LPT");
    return 0;
}

int ZipNameIsSafe(const char* name, int (*isLeadByte)(unsigned char))
{
    const unsigned char* bytes = (const unsigned char*)name;
    if (IsSeparator(bytes[0]))
        return 0;
    if (((bytes[0] >= 'A' && bytes[0] <= 'Z') || (bytes[0] >= 'a' && bytes[0] <= 'z')) && bytes[1] == ':')
        return 0;
    const char* partStart = name;
    const unsigned char* c = bytes;
    for (;;) {
        if (*c == 0 || IsSeparator(*c)) {
            if (IsParentPart(partStart, (const char*)c) || IsDevicePart(partStart, (const char*)c))
                return 0;
            if (*c == 0)
                return 1;
            c++;
            partStart = (const char*)c;
            continue;
        }
        // No file name holds a control character (a trail byte never is one).
        if (*c < 0x20)
            return 0;
        // A lead byte and its trail byte are one character; a trail byte
        // of 0x5C or 0x2F is not a separator.
        if (isLeadByte && isLeadByte(*c) && c[1] != 0)
            c += 2;
        else
            c++;
    }
}
