// Shared by the ZIP reader's own files: the buffered reading of the archive
// (ZipSource.cpp) and the growth of the entry list (ZipEntryList.cpp).
// Nothing outside format/Zip*.cpp includes it.
#pragma once
#include <stdint.h>

#include "format/ZipReader.h"
#include "format/ZipRecords.h"

// Appends a copy of the entry, which takes over its name: ZIP_OK, or
// ZIP_NO_MEMORY_NAME (the name stays the caller's).
int ZipAppendEntry(ZipEntryList* list, const ZipEntry* entry);
// Frees the entries from index first on and drops them from the list.
void ZipDropEntries(ZipEntryList* list, int first);

// Opens the source with an empty buffer at offset 0: ZIP_OK or
// ZIP_OPEN_FAILED. A pass ends with a drain (ZipDrain), as its last buffer
// ends.
int ZipOpenSource(ZipArchive* archive);

// Runs the drain of whoever is listening: the target during an extraction,
// else the archive's own.
void ZipDrain(ZipArchive* archive);

// Archive offset of the next byte ZipReadBytes hands out.
uint64_t ZipPosition(const ZipArchive* archive);

// Moves to an archive offset; within the loaded buffer only the cursor moves,
// otherwise the queue is drained and the source seeks. ZIP_OK or ZIP_SEEK_FAILED.
int ZipSeek(ZipArchive* archive, uint64_t offset);
// The same, always through the source, with the buffer emptied.
int ZipSeekSource(ZipArchive* archive, uint64_t offset);

// Loads the buffer with the bytes after the current one: the number of bytes
// loaded, 0 at the end of the archive, or ZIP_READ_FAILED. Reports progress
// while an entry's data is read, then drains.
int ZipLoad(ZipArchive* archive);

// Copies up to length bytes from the archive: the number copied (less than
// length only at the end of the archive), or ZIP_READ_FAILED.
int ZipReadBytes(ZipArchive* archive, unsigned char* out, int length);

// The job's percentage for a byte count (see ZipExtractAll).
int ZipPercent(uint64_t bytes, uint64_t jobSize);

// Sends the target the progress of the entry being read, pos being the
// archive offset of the next byte for its engine.
void ZipReportProgress(ZipArchive* archive, uint64_t pos);
