// The ZIP reader's entry list: the central directory's entries in their
// order, each with its name (malloc), grown as the directory is read.
#include <stdlib.h>

#include "format/ZipInternal.h"
#include "format/ZipReader.h"

void ZipInitEntryList(ZipEntryList* list)
{
    list->Entries = NULL;
    list->Count = 0;
    list->Capacity = 0;
}

void ZipFreeEntryList(ZipEntryList* list)
{
    ZipDropEntries(list, 0);
    free(list->Entries);
    ZipInitEntryList(list);
}

void ZipDropEntries(ZipEntryList* list, int first)
{
    for (int i = first; i < list->Count; i++) {
        free(list->Entries[i].Name);
        free(list->Entries[i].UnicodeName);
    }
    if (first < list->Count)
        list->Count = first;
}

int ZipAppendEntry(ZipEntryList* list, const ZipEntry* entry)
{
    if (list->Count == list->Capacity) {
        int capacity = list->Capacity ? list->Capacity * 2 : 4;
        if (capacity <= list->Capacity)
            return ZIP_NO_MEMORY_NAME;
        ZipEntry* grown = (ZipEntry*)realloc(list->Entries, (size_t)capacity * sizeof(ZipEntry));
        if (!grown)
            return ZIP_NO_MEMORY_NAME;
        list->Entries = grown;
        list->Capacity = capacity;
    }
    list->Entries[list->Count++] = *entry;
    return ZIP_OK;
}
