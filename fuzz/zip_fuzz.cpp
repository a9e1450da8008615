// The ZIP reader over arbitrary bytes: the archive comes from memory, the
// extracted files go nowhere. Beyond the sanitizers it checks what the
// stub relies on: a file is created, written and finished in that order,
// never written in more than a buffer at a time or past the entry's
// declared size, and an entry that reports success has exactly that size.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz/MemorySource.h"
#include "format/NameRule.h"
#include "format/ZipReader.h"
#include "format/ZipRecords.h"

namespace {

struct Discard {
    const ZipEntry* Entries;
    std::vector<uint64_t> Written; // per entry
    const ZipEntry* Current;
};

int DiscardCreate(void* context, const ZipEntry* entry)
{
    Discard* discard = (Discard*)context;
    if (discard->Current || CheckRelativeName(entry->Name, (int)strlen(entry->Name), nullptr, nullptr) != NAME_SAFE)
        abort();
    size_t length = strlen(entry->Name);
    // As on a file system: a name ending in a separator opens no file.
    if (length && (entry->Name[length - 1] == '/' || entry->Name[length - 1] == '\\'))
        return ZIP_OPEN_FAILED;
    discard->Current = entry;
    return ZIP_OK;
}

int DiscardWrite(void* context, const unsigned char*, int length)
{
    Discard* discard = (Discard*)context;
    if (!discard->Current || length <= 0 || length > ZIP_BUFFER_SIZE)
        abort();
    uint64_t& written = discard->Written[(size_t)(discard->Current - discard->Entries)];
    written += (uint64_t)length;
    if (written > discard->Current->UncompressedSize)
        abort();
    return 0;
}

int DiscardFinish(void* context, const ZipEntry* entry)
{
    Discard* discard = (Discard*)context;
    if (discard->Current != entry)
        abort();
    discard->Current = nullptr;
    return 0;
}

int IsLeadByte932(unsigned char byte)
{
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Memory memory = {data, size, 0, false};
    ZipSource source = MemorySource(&memory);
    static ZipArchive archive;
    ZipInitArchive(&archive, &source);
    ZipEntryList list;
    ZipInitEntryList(&list);
    ZipReadDirectory(&archive, &list);

    Discard discard;
    discard.Entries = list.Entries;
    discard.Written.assign((size_t)list.Count, 0);
    discard.Current = nullptr;
    ZipTarget target = {&discard, DiscardCreate, DiscardWrite, DiscardFinish, nullptr, nullptr, nullptr};
    int result = ZipExtractAll(&archive, &list, &target);
    if (discard.Current)
        abort();
    if (result >= 0 && result != list.Count)
        abort();
    for (int i = 0; i < list.Count; i++) {
        const ZipEntry& entry = list.Entries[i];
        if (result >= 0 && entry.Status != ZIP_OK)
            abort();
        size_t length = strlen(entry.Name);
        bool directory = length && (entry.Name[length - 1] == '/' || entry.Name[length - 1] == '\\');
        // Success means every file has its declared size (entries after a
        // stop keep their status untouched, so only a success tells), and a
        // name that ends in a separator belongs to a directory entry.
        if (result >= 0 && !directory && discard.Written[(size_t)i] != entry.UncompressedSize)
            abort();
        if (result >= 0 && directory && !(entry.ExternalAttributes & ZIP_ATTRIBUTE_DIRECTORY))
            abort();
        CheckRelativeName(entry.Name, (int)strlen(entry.Name), IsLeadByte932, nullptr);
    }
    DescribeZipResult(result);
    ZipFreeEntryList(&list);
    return 0;
}
