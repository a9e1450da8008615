#include "sfxpack/pack/Packer.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <thread>

#include <libdeflate.h>
#include <zlib.h>

#include "format/ByteOrder.h"
#include "sfxpack/package/CodePageRecord.h"
#include "format/PackageFormat.h"
#include "format/Scramble.h"
#include "sfxpack/pack/Deflater.h"
#include "sfxpack/pack/WorkQueue.h"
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

void AppendSegmentHeader(const PackJob& job, uint32_t archiveSize, std::vector<unsigned char>* out)
{
    SegmentHeader header;
    header.NameLength = (int32_t)job.Name.size();
    memcpy(header.Name, job.Name.data(), job.Name.size());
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

// The file's bytes from offset: length of them, or with length 0 all there
// are to its end (the bytes read are what count).
bool ReadPiece(const PackJob& job, uint64_t offset, uint64_t length, std::vector<unsigned char>* data,
               Failure* failure)
{
    File file;
    std::string error;
    if (!file.Open(job.Source, File::READ, &error)) {
        *failure = ReadFailure(job, error);
        return false;
    }
    if (offset > 0 && !file.Seek((int64_t)offset)) {
        *failure = ReadFailure(job, ErrorText(errno));
        return false;
    }
    data->resize(length > 0 ? (size_t)length : (size_t)(job.Size > offset ? job.Size - offset : 0) + 1);
    size_t filled = 0;
    for (;;) {
        if (filled == data->size()) {
            if (length > 0)
                break;
            data->resize(data->size() * 2);
        }
        int64_t got = file.Read(data->data() + filled, data->size() - filled);
        if (got < 0) {
            *failure = ReadFailure(job, ErrorText(errno));
            return false;
        }
        if (got == 0)
            break;
        filled += (size_t)got;
        if (offset + filled > (uint64_t)PACKAGE_SIZE_MAX) {
            *failure = TooLarge(job);
            return false;
        }
    }
    if (filled < length) {
        *failure = ReadFailure(job, "the file changed while it was read");
        return false;
    }
    data->resize(filled);
    return true;
}

// A file of up to the split size, on a worker: its whole segment.
bool PackWhole(const PackJob& job, ZipEntryFields entry, int level, Deflater* deflater,
               std::vector<unsigned char>* segment, Failure* failure)
{
    std::vector<unsigned char> data;
    if (!ReadPiece(job, 0, 0, &data, failure))
        return false;
    entry.UncompressedSize = (uint32_t)data.size();
    entry.Crc32 = libdeflate_crc32(0, data.data(), data.size());

    std::vector<unsigned char> deflated;
    bool useDeflated = false;
    if (level > 0 && !data.empty()) {
        if (!deflater->Compress(data.data(), data.size(), true, &deflated)) {
            *failure = BadInput(job.DisplayName, "deflate failed");
            return false;
        }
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

// What the writer needs of a file's piece: its place in the file and, once
// a worker has read it, its bytes' CRC-32 and count.
struct Piece {
    size_t Job = 0;
    uint64_t Offset = 0;
    uint64_t Length = 0; // as listed; the last piece reads to the file's end
    bool Whole = false;  // the file in one piece, packed into its segment
    bool Last = false;
    uint32_t Crc32 = 0;
    uint64_t ReadBytes = 0;
};

// One piece of a split file, on a worker: its data deflated, ready for the
// next piece's to follow unless it is the last (raw at level 0).
bool PackPiece(const PackJob& job, Piece* piece, int level, Deflater* deflater, std::vector<unsigned char>* bytes,
               Failure* failure)
{
    std::vector<unsigned char> data;
    if (!ReadPiece(job, piece->Offset, piece->Last ? 0 : piece->Length, &data, failure))
        return false;
    piece->Crc32 = libdeflate_crc32(0, data.data(), data.size());
    piece->ReadBytes = data.size();
    if (level == 0) {
        *bytes = std::move(data);
        return true;
    }
    if (!deflater->Compress(data.data(), data.size(), piece->Last, bytes)) {
        *failure = BadInput(job.DisplayName, "deflate failed");
        return false;
    }
    return true;
}

// The pieces of every file in order: one for a file of up to splitSize
// bytes, else one per splitSize bytes as listed.
std::vector<Piece> PiecesOf(const std::vector<PackJob>& jobs, uint64_t splitSize)
{
    std::vector<Piece> pieces;
    for (size_t i = 0; i < jobs.size(); i++) {
        Piece piece;
        piece.Job = i;
        if (jobs[i].Size <= splitSize) {
            piece.Length = jobs[i].Size;
            piece.Whole = piece.Last = true;
            pieces.push_back(piece);
            continue;
        }
        for (uint64_t offset = 0; offset < jobs[i].Size; offset += splitSize) {
            piece.Offset = offset;
            piece.Length = std::min(splitSize, jobs[i].Size - offset);
            piece.Last = offset + piece.Length == jobs[i].Size;
            pieces.push_back(piece);
        }
    }
    return pieces;
}

Failure WriteFailure(const std::string& outputName)
{
    return BadInput(outputName, "cannot write: " + ErrorText(errno));
}

// A split file that deflating did not shrink: the file again from its
// start, stored at dataOffset over the deflated data, which must give the
// CRC of the first pass (else the file changed meanwhile).
bool StoreAfterAll(const PackJob& job, uint64_t inputBytes, uint32_t crc, File* output, int64_t dataOffset,
                   const std::string& outputName, Failure* failure)
{
    File input;
    std::string error;
    if (!input.Open(job.Source, File::READ, &error)) {
        *failure = ReadFailure(job, error);
        return false;
    }
    if (!output->Seek(dataOffset)) {
        *failure = WriteFailure(outputName);
        return false;
    }
    std::vector<unsigned char> chunk(1 << 20);
    uint32_t again = 0;
    uint64_t copied = 0;
    while (copied < inputBytes) {
        size_t want = (size_t)std::min<uint64_t>(chunk.size(), inputBytes - copied);
        if (!input.ReadExact(chunk.data(), want)) {
            *failure = ReadFailure(job, "the file changed while it was read");
            return false;
        }
        again = libdeflate_crc32(again, chunk.data(), want);
        if (!output->Write(chunk.data(), want)) {
            *failure = WriteFailure(outputName);
            return false;
        }
        copied += want;
    }
    if (again != crc) {
        *failure = ReadFailure(job, "the file changed while it was read");
        return false;
    }
    return true;
}

// The writer's side of a split file: the segment and local headers first
// with the sizes left open, each piece's data as it comes, then the
// entry's figures in both headers again and the directory and end record
// after the data.
class SplitSegment {
public:
    SplitSegment(const PackJob& job, const ZipEntryFields& entry, int level, File* output,
                 const std::string& outputName)
        : job_(job), entry_(entry), level_(level), output_(output), outputName_(outputName)
    {
    }

    bool Begin(Failure* failure)
    {
        headerOffset_ = output_->Tell();
        std::vector<unsigned char> head;
        AppendSegmentHeader(job_, 0, &head);
        AppendLocalHeader(entry_, &head);
        if (headerOffset_ < 0 || !output_->Write(head.data(), head.size())) {
            *failure = WriteFailure(outputName_);
            return false;
        }
        dataOffset_ = headerOffset_ + (int64_t)head.size();
        return true;
    }

    bool Add(const std::vector<unsigned char>& bytes, const Piece& piece, Failure* failure)
    {
        if (!output_->Write(bytes.data(), bytes.size())) {
            *failure = WriteFailure(outputName_);
            return false;
        }
        crc_ = piece.Offset == 0 ? piece.Crc32 : (uint32_t)crc32_combine(crc_, piece.Crc32, (z_off_t)piece.ReadBytes);
        inputBytes_ += piece.ReadBytes;
        dataBytes_ += bytes.size();
        return true;
    }

    // *written: the segment's bytes.
    bool Finish(uint64_t* written, Failure* failure)
    {
        bool useDeflated = level_ > 0 && dataBytes_ < inputBytes_;
        if (level_ > 0 && !useDeflated &&
            !StoreAfterAll(job_, inputBytes_, crc_, output_, dataOffset_, outputName_, failure))
            return false;
        uint64_t dataSize = useDeflated ? dataBytes_ : inputBytes_;
        if (!CheckArchiveSize(job_, entry_, dataSize, failure))
            return false;
        entry_.Method = useDeflated ? ZIP_METHOD_DEFLATED : ZIP_METHOD_STORED;
        entry_.Crc32 = crc_;
        entry_.CompressedSize = (uint32_t)dataSize;
        entry_.UncompressedSize = (uint32_t)inputBytes_;

        uint32_t archiveSize = (uint32_t)SingleEntryZipSize(entry_, dataSize);
        std::vector<unsigned char> head;
        AppendSegmentHeader(job_, archiveSize, &head);
        AppendLocalHeader(entry_, &head);
        std::vector<unsigned char> tail;
        AppendDirectoryAndEnd(entry_, &tail);
        int64_t dataEnd = dataOffset_ + (int64_t)dataSize;
        if (!output_->Seek(headerOffset_) || !output_->Write(head.data(), head.size()) ||
            !output_->Seek(dataEnd) || !output_->Write(tail.data(), tail.size())) {
            *failure = WriteFailure(outputName_);
            return false;
        }
        *written = (uint64_t)(dataEnd - headerOffset_) + tail.size();
        return true;
    }

private:
    const PackJob& job_;
    ZipEntryFields entry_;
    int level_;
    File* output_;
    const std::string& outputName_;
    int64_t headerOffset_ = 0;
    int64_t dataOffset_ = 0;
    uint32_t crc_ = 0;
    uint64_t inputBytes_ = 0;
    uint64_t dataBytes_ = 0;
};

} // namespace

uint64_t StoredArchiveSize(const PackJob& job, const CodePage& codePage)
{
    ZipEntryFields entry;
    Failure ignored;
    if (!EntryFor(job, codePage, &entry, &ignored))
        return 0;
    return SingleEntryZipSize(entry, job.Size);
}

bool Packer::Write(const std::vector<PackJob>& jobs, File* output, const std::string& outputName, int64_t limit,
                   const Progress& progress, PackTotals* totals, Failure* failure)
{
    std::vector<ZipEntryFields> entries(jobs.size());
    for (size_t i = 0; i < jobs.size(); i++)
        if (!EntryFor(jobs[i], codePage_, &entries[i], failure))
            return false;
    std::vector<Piece> pieces = PiecesOf(jobs, splitSize_);
    size_t threadCount = threads_ > 0 ? (size_t)threads_ : std::max(1u, std::thread::hardware_concurrency());
    threadCount = std::min(threadCount, std::max<size_t>(1, pieces.size()));

    std::vector<WorkQueue::Job> queued(pieces.size());
    for (size_t i = 0; i < pieces.size(); i++)
        queued[i].Cost = pieces[i].Length;
    std::vector<std::unique_ptr<Deflater>> deflaters;
    for (size_t worker = 0; worker < threadCount && level_ > 0; worker++) {
        deflaters.push_back(std::make_unique<Deflater>(level_));
        if (!deflaters.back()->Ready()) {
            *failure = BadInput("", "not enough memory to deflate at level " + std::to_string(level_) + " on " +
                                        std::to_string(threadCount) + " threads; -j takes fewer");
            return false;
        }
    }
    // A worker fills in its piece's figures before it hands in the result,
    // and the writer reads them after taking it: the queue's lock orders
    // the two.
    WorkQueue queue(std::move(queued), threadCount, memoryBudget_,
                    [&](size_t worker, size_t i, WorkQueue::Result* result) {
                        Deflater* deflater = level_ > 0 ? deflaters[worker].get() : nullptr;
                        const PackJob& job = jobs[pieces[i].Job];
                        result->Ok = pieces[i].Whole
                                         ? PackWhole(job, entries[pieces[i].Job], level_, deflater, &result->Bytes,
                                                     &result->Error)
                                         : PackPiece(job, &pieces[i], level_, deflater, &result->Bytes,
                                                     &result->Error);
                    });

    totals->Bytes = 0;
    totals->TotalBlocks = 0;
    uint64_t fileBytes = 0;
    std::unique_ptr<SplitSegment> split;
    for (size_t p = 0; p < pieces.size(); p++) {
        const Piece& piece = pieces[p];
        const PackJob& job = jobs[piece.Job];
        if (!piece.Whole && piece.Offset == 0) {
            split = std::make_unique<SplitSegment>(job, entries[piece.Job], level_, output, outputName);
            if (!split->Begin(failure))
                return false;
        }
        WorkQueue::Result result = queue.Take(p);
        if (!result.Ok) {
            *failure = result.Error;
            return false;
        }
        uint64_t segmentBytes = 0;
        if (piece.Whole) {
            segmentBytes = result.Bytes.size();
            // A segment past the limit is not written: the check below fails.
            if (totals->Bytes + (int64_t)segmentBytes <= limit &&
                !output->Write(result.Bytes.data(), result.Bytes.size())) {
                *failure = WriteFailure(outputName);
                return false;
            }
        } else if (!split->Add(result.Bytes, piece, failure) || (piece.Last && !split->Finish(&segmentBytes, failure))) {
            return false;
        }
        queue.Finish(p);
        if (!piece.Last)
            continue;
        split.reset();
        totals->Bytes += (int64_t)segmentBytes;
        if (totals->Bytes > limit) {
            *failure = BadInput(outputName, "the package would pass 2 GiB, the most the package format allows");
            return false;
        }
        int32_t nameLength = (int32_t)job.Name.size();
        int32_t archiveSize = (int32_t)(segmentBytes - SEGMENT_FIXED_SIZE - (uint64_t)nameLength);
        totals->TotalBlocks += CountCopyBlocks(archiveSize);
        fileBytes += job.Size;
        if (progress)
            progress(piece.Job + 1, fileBytes);
    }
    return true;
}
