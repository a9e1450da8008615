#include "sfxpack/build/Packer.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <thread>

#include <zlib.h>

#include "format/ByteOrder.h"
#include "sfxpack/read/CodePageRecord.h"
#include "format/PackageFormat.h"
#include "format/Scramble.h"
#include "sfxpack/build/WorkQueue.h"
#include "format/ZipWriter.h"

namespace {

Failure ReadFailure(const PackJob& job, const std::string& error)
{
    return BadInput(job.DisplayName, "cannot read: " + error);
}

Failure TooLarge(const PackJob& job)
{
    return BadInput(job.DisplayName, "is 2 GiB or more; the package format takes files under 2 GiB");
}

// Appends the encoded header to out. Its length depends on the name and not on archiveSize, which
// lets PackStreamed write it with a size of 0 and PatchHeaders later write the real one over the
// same bytes.
void AppendSegmentHeader(const PackJob& job, uint32_t archiveSize, std::vector<unsigned char>* out)
{
    SegmentHeader header;
    header.NameLength = (int32_t)job.Name.size();
    memcpy(header.Name, job.Name.data(), job.Name.size());
    // Scrambles the header's copy, so job.Name stays plain for further calls; a streamed job comes
    // through here twice.
    ScrambleBytes(header.Name, header.NameLength);
    header.DosDateTime = job.DosDateTime;
    header.ArchiveSize = (int32_t)archiveSize;
    unsigned char bytes[SEGMENT_HEADER_MAX];
    int length = EncodeSegmentHeader(&header, bytes, sizeof bytes);
    out->insert(out->end(), bytes, bytes + length);
}

// The entry's fields that the job fixes before its data is read. Converts
// through the code page, which only the writer's thread may use.
bool EntryFor(const PackJob& job, const CodePage& codePage, ZipEntryFields* entry, Failure* failure)
{
    entry->Name = job.EntryName;
    if (!codePage.ToUtf8(job.EntryName, &entry->UnicodeName)) {
        *failure = BadInput(job.DisplayName, "name does not read back in code page " +
                                                 std::to_string(codePage.Number()));
        return false;
    }
    entry->ArchiveComment = CodePageComment(codePage.Number());
    entry->DosDate = DosDatePart(job.DosDateTime);
    entry->DosTime = DosTimePart(job.DosDateTime);
    entry->ModificationTime = job.ModificationTime;
    entry->Attributes = (uint8_t)(ZIP_ATTRIBUTE_ARCHIVE | (job.ReadOnly ? ZIP_ATTRIBUTE_READONLY : 0));
    return true;
}

// Measures the whole archive, not just its data: a stored file of exactly PACKAGE_SIZE_MAX bytes
// gets past the read loops but fails here, because the ZIP headers come on top. Callers run this
// before they narrow the archive's size to 32 bits.
bool CheckArchiveSize(const PackJob& job, const ZipEntryFields& entry, uint64_t dataSize, Failure* failure)
{
    uint64_t size = SingleEntryZipSize(entry, dataSize);
    if (size > (uint64_t)PACKAGE_SIZE_MAX) {
        *failure = BadInput(job.DisplayName, "its archive would be " + std::to_string(size) +
                                                 " bytes; the package format allows " +
                                                 std::to_string((int)PACKAGE_SIZE_MAX));
        return false;
    }
    return true;
}

bool ReadWhole(const PackJob& job, std::vector<unsigned char>* data, Failure* failure)
{
    File file;
    std::string error;
    if (!file.Open(job.Source, File::READ, &error)) {
        *failure = ReadFailure(job, error);
        return false;
    }
    // The extra byte leaves room for the read that finds the end. A file listed with 100 bytes
    // gets a buffer of 101: one read fills 100, the next asks for 1 and gets 0, and nothing is
    // reallocated. It also keeps the buffer of an empty file from being empty, which doubling
    // could not enlarge.
    data->resize((size_t)job.Size + 1);
    size_t length = 0;
    for (;;) {
        // Reached only when the file holds more than was listed, for example because it grew after
        // the listing.
        if (length == data->size())
            data->resize(data->size() * 2);
        int64_t got = file.Read(data->data() + length, data->size() - length);
        if (got < 0) {
            *failure = ReadFailure(job, ErrorText(errno));
            return false;
        }
        if (got == 0)
            break;
        length += (size_t)got;
        // Tested inside the loop so that a file that keeps growing is given up before it takes
        // more memory. It also keeps the length within what the 32-bit ZIP fields and zlib's uInt
        // can hold.
        if (length > (uint64_t)PACKAGE_SIZE_MAX) {
            *failure = TooLarge(job);
            return false;
        }
    }
    data->resize(length);
    return true;
}

// Runs on a worker thread, with that worker's deflater and its own copy of the entry, and leaves a
// complete segment for the writer. Nothing is written to the output here, so the sizes are known
// before the headers are made and no patching is needed.
bool PackInMemory(const PackJob& job, ZipEntryFields entry, int level, Deflater* deflater,
                  std::vector<unsigned char>* segment, Failure* failure)
{
    std::vector<unsigned char> data;
    if (!ReadWhole(job, &data, failure))
        return false;
    entry.UncompressedSize = (uint32_t)data.size();
    entry.Crc32 = (uint32_t)crc32(crc32(0, Z_NULL, 0), data.data(), (uInt)data.size());

    std::vector<unsigned char> deflated;
    bool useDeflated = false;
    // An empty file is stored outright, since even an empty deflate stream takes some bytes.
    if (level > 0 && !data.empty()) {
        deflater->Reset();
        deflated.reserve(data.size() / 2 + 64);
        // The same pieces as the streamed path reads: full chunks, then one
        // shorter (possibly empty) last piece.
        size_t offset = 0;
        bool ok = true;
        bool last = false;
        while (ok && !last) {
            size_t piece = std::min<size_t>(Deflater::CHUNK, data.size() - offset);
            // A full chunk is never the last one. Data of exactly two chunks goes in as CHUNK,
            // CHUNK and 0 bytes, and the empty piece ends the stream.
            last = piece < Deflater::CHUNK;
            ok = deflater->Compress(data.data() + offset, piece, last, &deflated);
            offset += piece;
        }
        if (!ok) {
            *failure = BadInput(job.DisplayName, "deflate failed");
            return false;
        }
        // A tie counts as no gain, so a file whose deflated form has the same size is stored.
        useDeflated = deflated.size() < data.size();
    }
    const std::vector<unsigned char>& body = useDeflated ? deflated : data;
    entry.Method = useDeflated ? ZIP_METHOD_DEFLATED : ZIP_METHOD_STORED;
    entry.CompressedSize = (uint32_t)body.size();
    if (!CheckArchiveSize(job, entry, body.size(), failure))
        return false;

    uint64_t archiveSize = SingleEntryZipSize(entry, body.size());
    segment->clear();
    segment->reserve(SEGMENT_HEADER_MAX + archiveSize);
    AppendSegmentHeader(job, (uint32_t)archiveSize, segment);
    AppendLocalHeader(entry, segment);
    segment->insert(segment->end(), body.begin(), body.end());
    AppendDirectoryAndEnd(entry, segment);
    return true;
}

// Takes its reason from errno, so it has to be called right after the failed operation, before
// another call can change errno.
Failure WriteFailure(const std::string& outputName)
{
    return BadInput(outputName, "cannot write: " + ErrorText(errno));
}

// PackStreamed's fallback, when deflating did not shrink the file: the file
// again from its start, stored at dataOffset over the deflated data, which
// must give the CRC of the first pass (else the file changed meanwhile).
bool StoreAfterAll(const PackJob& job, File* input, uint64_t inputBytes, uint32_t crc, File* output,
                   int64_t dataOffset, const std::string& outputName, std::vector<unsigned char>* chunk,
                   Failure* failure)
{
    if (!input->Seek(0) || !output->Seek(dataOffset)) {
        *failure = WriteFailure(outputName);
        return false;
    }
    uint32_t again = (uint32_t)crc32(0, Z_NULL, 0);
    uint64_t copied = 0;
    while (copied < inputBytes) {
        // Reads no further than the first pass did. Bytes added to the file since then are left
        // out, while a file that became shorter fails in ReadExact.
        size_t want = (size_t)std::min<uint64_t>(chunk->size(), inputBytes - copied);
        if (!input->ReadExact(chunk->data(), want)) {
            *failure = ReadFailure(job, "the file changed while it was read");
            return false;
        }
        again = (uint32_t)crc32(again, chunk->data(), (uInt)want);
        if (!output->Write(chunk->data(), want)) {
            *failure = WriteFailure(outputName);
            return false;
        }
        copied += want;
    }
    // The headers will carry the CRC of the first pass, so data with another CRC would make an
    // archive that fails its own check.
    if (again != crc) {
        *failure = ReadFailure(job, "the file changed while it was read");
        return false;
    }
    return true;
}

// PackStreamed's last step, once the data of dataSize bytes is written at
// headerOffset + the headers: the segment and local headers written again
// over the first ones with the entry's figures, and the directory and end
// record after the data. *written: the segment's bytes.
bool PatchHeaders(const PackJob& job, const ZipEntryFields& entry, uint64_t dataSize, File* output,
                  int64_t headerOffset, int64_t dataOffset, const std::string& outputName, uint64_t* written,
                  Failure* failure)
{
    uint32_t archiveSize = (uint32_t)SingleEntryZipSize(entry, dataSize);
    std::vector<unsigned char> head;
    AppendSegmentHeader(job, archiveSize, &head);
    // The second head must be exactly as long as the first or it would run into the data. It is,
    // because the names are unchanged and the figures that differ sit in fixed-width fields.
    AppendLocalHeader(entry, &head);
    std::vector<unsigned char> tail;
    AppendDirectoryAndEnd(entry, &tail);
    int64_t dataEnd = dataOffset + (int64_t)dataSize;
    // The tail goes last so that the output is left positioned at the end of this segment, where
    // the next one starts. If the file was stored after longer deflated data, remains of that data
    // can lie beyond this point; the next segment overwrites them, and after the last one only the
    // totals tell where the package ends.
    if (!output->Seek(headerOffset) || !output->Write(head.data(), head.size()) || !output->Seek(dataEnd) ||
        !output->Write(tail.data(), tail.size())) {
        *failure = WriteFailure(outputName);
        return false;
    }
    *written = (uint64_t)(dataEnd - headerOffset) + tail.size();
    return true;
}

// The writer's path for a large file: header and local header first with
// the sizes left open, the data straight from the file, then the patch.
bool PackStreamed(const PackJob& job, ZipEntryFields entry, int level, Deflater* deflater, File* output,
                  const std::string& outputName, uint64_t* written, Failure* failure)
{
    File input;
    std::string error;
    if (!input.Open(job.Source, File::READ, &error)) {
        *failure = ReadFailure(job, error);
        return false;
    }
    int64_t headerOffset = output->Tell();
    std::vector<unsigned char> head;
    // The size of 0 only holds the place until PatchHeaders runs. The entry's method, CRC and
    // sizes are likewise still unset in the local header.
    AppendSegmentHeader(job, 0, &head);
    AppendLocalHeader(entry, &head);
    if (headerOffset < 0 || !output->Write(head.data(), head.size())) {
        *failure = WriteFailure(outputName);
        return false;
    }
    int64_t dataOffset = headerOffset + (int64_t)head.size();

    std::vector<unsigned char> chunk(Deflater::CHUNK);
    std::vector<unsigned char> out;
    uint32_t crc = (uint32_t)crc32(0, Z_NULL, 0);
    uint64_t inputBytes = 0;
    uint64_t deflatedBytes = 0;
    bool deflating = level > 0;
    if (deflating)
        deflater->Reset();
    // One pass over the file: CRC, size, and the data (raw at level 0, else
    // deflated). Deflating stops once it no longer shrinks the file; the
    // pass then only reads on for the CRC and the file is stored after it.
    for (;;) {
        int64_t got = input.Read(chunk.data(), chunk.size());
        if (got < 0) {
            *failure = ReadFailure(job, ErrorText(errno));
            return false;
        }
        inputBytes += (uint64_t)got;
        if (inputBytes > (uint64_t)PACKAGE_SIZE_MAX) {
            *failure = TooLarge(job);
            return false;
        }
        crc = (uint32_t)crc32(crc, chunk.data(), (uInt)got);
        // A read shorter than the chunk is taken as the end of the file. A file of a whole number
        // of chunks therefore ends with a read of 0 bytes, which gives the deflater the same empty
        // last piece as in PackInMemory.
        bool last = got < (int64_t)chunk.size();
        if (level == 0) {
            if (got > 0 && !output->Write(chunk.data(), (size_t)got)) {
                *failure = WriteFailure(outputName);
                return false;
            }
        } else if (deflating) {
            out.clear();
            if (!deflater->Compress(chunk.data(), (size_t)got, last, &out)) {
                *failure = BadInput(job.DisplayName, "deflate failed");
                return false;
            }
            deflatedBytes += out.size();
            if (!output->Write(out.data(), out.size())) {
                *failure = WriteFailure(outputName);
                return false;
            }
            // Output ahead of input is not enough to give up, since a file may start with random
            // data and deflate well later. Once the output has also reached the listed size, it
            // can no longer end up smaller than a file of that size.
            if (deflatedBytes >= inputBytes && deflatedBytes >= job.Size)
                deflating = false;
        }
        if (last)
            break;
    }
    // The deflating flag has to be part of this test. After giving up, deflatedBytes stands still
    // while inputBytes grows, so the comparison alone could become true for a stream that was
    // never finished.
    bool useDeflated = level > 0 && deflating && deflatedBytes < inputBytes;
    if (level > 0 && !useDeflated &&
        !StoreAfterAll(job, &input, inputBytes, crc, output, dataOffset, outputName, &chunk, failure))
        return false;
    uint64_t dataSize = useDeflated ? deflatedBytes : inputBytes;
    if (!CheckArchiveSize(job, entry, dataSize, failure))
        return false;

    entry.Method = useDeflated ? ZIP_METHOD_DEFLATED : ZIP_METHOD_STORED;
    entry.Crc32 = crc;
    entry.CompressedSize = (uint32_t)dataSize;
    entry.UncompressedSize = (uint32_t)inputBytes;
    return PatchHeaders(job, entry, dataSize, output, headerOffset, dataOffset, outputName, written, failure);
}

} // namespace

uint64_t StoredArchiveSize(const PackJob& job, const CodePage& codePage)
{
    ZipEntryFields entry;
    Failure ignored;
    if (!EntryFor(job, codePage, &entry, &ignored))
        return 0;
    // Works from the listed size without opening the file, so the figure holds only while the file
    // keeps that size.
    return SingleEntryZipSize(entry, job.Size);
}

bool Packer::Write(const std::vector<PackJob>& jobs, File* output, const std::string& outputName, int64_t limit,
                   const Progress& progress, PackTotals* totals, Failure* failure)
{
    const int deflateLevel = level_ > 0 ? level_ : 1; // a Deflater needs a level; 0 never uses it
    size_t threadCount = threads_ > 0 ? (size_t)threads_ : std::max(1u, std::thread::hardware_concurrency());
    // More threads than jobs would have nothing to do; the inner max keeps one thread when there
    // are no jobs. The max above likewise covers hardware_concurrency returning 0 for unknown.
    threadCount = std::min(threadCount, std::max<size_t>(1, jobs.size()));
    // Filled on this thread before the queue exists, because of the code page; afterwards the
    // workers only copy from it. A name that does not convert thus fails before anything is
    // written.
    std::vector<ZipEntryFields> entries(jobs.size());
    for (size_t i = 0; i < jobs.size(); i++)
        if (!EntryFor(jobs[i], codePage_, &entries[i], failure))
            return false;

    // The workers pack the files in memory; the writer streams the large
    // ones itself, in their turn.
    auto streamed = [this](const PackJob& job) { return job.Size > streamThreshold_; };
    // Streamed jobs stay in the queue, marked as not for workers, so that queue indexes and job
    // indexes are the same.
    std::vector<WorkQueue::Job> queued(jobs.size());
    for (size_t i = 0; i < jobs.size(); i++) {
        queued[i].Cost = jobs[i].Size;
        queued[i].ForWorkers = !streamed(jobs[i]);
    }
    // One deflater per worker, since each keeps the state of a stream. They are declared before
    // the queue and so destroyed after it, because the queue's callback uses them.
    std::vector<std::unique_ptr<Deflater>> deflaters;
    for (size_t worker = 0; worker < threadCount; worker++)
        deflaters.push_back(std::make_unique<Deflater>(deflateLevel));
    WorkQueue queue(std::move(queued), threadCount, memoryBudget_,
                    [&](size_t worker, size_t i, WorkQueue::Result* result) {
                        result->Ok = PackInMemory(jobs[i], entries[i], level_, deflaters[worker].get(),
                                                  &result->Bytes, &result->Error);
                    });

    Deflater writerDeflater(deflateLevel);
    totals->Bytes = 0;
    totals->TotalBlocks = 0;
    uint64_t fileBytes = 0;
    for (size_t i = 0; i < jobs.size(); i++) {
        uint64_t segmentBytes = 0;
        if (streamed(jobs[i])) {
            if (!PackStreamed(jobs[i], entries[i], level_, &writerDeflater, output, outputName, &segmentBytes,
                              failure))
                return false;
        } else {
            // Results are taken in job order, so when several files fail, the failure reported is
            // that of the first in the list, whichever thread finished first.
            WorkQueue::Result result = queue.Take(i);
            if (!result.Ok) {
                *failure = result.Error;
                return false;
            }
            segmentBytes = result.Bytes.size();
            // A segment past the limit is not written: the check below fails.
            if (totals->Bytes + (int64_t)segmentBytes <= limit &&
                !output->Write(result.Bytes.data(), result.Bytes.size())) {
                *failure = WriteFailure(outputName);
                return false;
            }
        }
        totals->Bytes += (int64_t)segmentBytes;
        if (totals->Bytes > limit) {
            *failure = BadInput(outputName, "the package would pass 2 GiB, the most the package format allows");
            return false;
        }
        int32_t nameLength = (int32_t)jobs[i].Name.size();
        // Takes the header off again, its fixed part and the name, because copy blocks are counted
        // over the archive alone.
        int32_t archiveSize = (int32_t)(segmentBytes - SEGMENT_FIXED_SIZE - (uint64_t)nameLength);
        totals->TotalBlocks += CountCopyBlocks(archiveSize);
        // Adds the listed size, not the bytes read, so the progress figures end at the sum of the
        // jobs' sizes.
        fileBytes += jobs[i].Size;
        if (progress)
            progress(i + 1, fileBytes);
        queue.Finish(i);
    }
    return true;
}
