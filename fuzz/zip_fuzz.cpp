// The ZIP reader over arbitrary bytes: the archive comes from memory, the
// extracted files go nowhere. Beyond the sanitizers it checks what the
// stub relies on: a file is created, written and finished in that order,
// never written in more than a buffer at a time or past the entry's
// declared size, an entry that reports success has exactly that size, and
// the name a file is created under is the entry's one spelling
// (ZipEntryNameUnits, the stub's choice) and passes the name rule as those
// characters.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz/MemorySource.h"
#include "format/NameRule.h"
#include "format/ZipReader.h"
#include "format/ZipRecords.h"
#include "format/testdata/NameUnits932.h"

namespace {

struct Discard {
    const ZipTarget* Target;
    const ZipEntry* Entries;
    std::vector<uint64_t> Written; // per entry
    const ZipEntry* Current;
};

int DiscardCreate(void* context, const ZipEntry* entry, const uint16_t* name, int length)
{
    Discard* discard = (Discard*)context;
    uint16_t spelling[ZIP_NAME_UNITS];
    if (discard->Current || CheckNameUnits(name, length, nullptr) != NAME_SAFE ||
        ZipEntryNameUnits(entry, discard->Target, spelling) != length ||
        memcmp(spelling, name, sizeof *name * (size_t)length) != 0)
        abort();
    // As on a file system: a name ending in a separator opens no file.
    if (length && (name[length - 1] == '/' || name[length - 1] == '\\'))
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
    // Names in code page 932 for half the inputs, so that double-byte
    // characters whose trail byte is a separator are walked too.
    ZipTarget target = {&discard, DiscardCreate, DiscardWrite, DiscardFinish, nullptr, nullptr,
                        size % 2 ? NameUnits932 : nullptr};
    discard.Target = &target;
    int result = ZipExtractAll(&archive, &list, &target);
    if (discard.Current)
        abort();
    if (result >= 0 && result != list.Count)
        abort();
    for (int i = 0; i < list.Count; i++) {
        const ZipEntry& entry = list.Entries[i];
        if (result >= 0 && entry.Status != ZIP_OK)
            abort();
        uint16_t name[ZIP_NAME_UNITS];
        int length = ZipEntryNameUnits(&entry, &target, name);
        bool directory = length > 0 && (name[length - 1] == '/' || name[length - 1] == '\\');
        // Success means every file has its declared size (entries after a
        // stop keep their status untouched, so only a success tells), and a
        // name that ends in a separator belongs to a directory entry.
        if (result >= 0 && !directory && discard.Written[(size_t)i] != entry.UncompressedSize)
            abort();
        if (result >= 0 && directory && !(entry.ExternalAttributes & ZIP_ATTRIBUTE_DIRECTORY))
            abort();
        CheckRelativeName(entry.Name, (int)strlen(entry.Name), CodePageLeadByteTest(932), nullptr);
    }
    DescribeZipResult(result);
    ZipFreeEntryList(&list);
    return 0;
}
