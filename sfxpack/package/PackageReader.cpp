#include "sfxpack/package/PackageReader.h"

#include "sfxpack/names/Names.h"
#include "sfxpack/platform/Platform.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "format/ByteOrder.h"
#include "format/Scramble.h"
#include "format/ZipRecords.h"

namespace {

// The stub's headers and resources lie in its first bytes; no stub comes
// near this size.
const int64_t IMAGE_PREFIX_LIMIT = 64 << 20;

// The field's text, up to its terminator; an open field (CheckDescriptor's
// fault) whole.
DescriptorText TextOf(const unsigned char* field, int size, int faults, int openFault)
{
    DescriptorText text;
    text.Sound = !(faults & openFault);
    int length = text.Sound ? DescriptorTextLength(field, size) : size;
    text.Text.assign((const char*)field, (size_t)length);
    return text;
}

// Copies standard input into a new file of its own in the temporary folder:
// the reader seeks, a pipe cannot.
bool SpoolStandardInput(fs::path* path, std::string* error)
{
    int descriptor = -1;
    if (!MakeTemporaryFile("sfxpack-stdin", path, &descriptor, error))
        return false;
    UseBinaryMode(stdin);
    File copy;
    if (!copy.Adopt(descriptor, error))
        return false;
    std::vector<unsigned char> buffer(1 << 16);
    size_t got;
    while ((got = fread(buffer.data(), 1, buffer.size(), stdin)) > 0) {
        if (!copy.Write(buffer.data(), got))
            break;
    }
    if (ferror(stdin)) {
        *error = "cannot read standard input";
        return false;
    }
    return copy.Close(error);
}

} // namespace

PackageReader::~PackageReader()
{
    if (!spooled_.empty()) {
        file_ = File();
        std::error_code ignored;
        fs::remove(spooled_, ignored);
    }
}

bool PackageReader::Open(const fs::path& path, Failure* failure)
{
    path_ = path;
    displayName_ = Utf8FromPath(path);
    std::string error;
    if (path == "-") {
        displayName_ = "standard input";
        bool spooled = SpoolStandardInput(&spooled_, &error);
        if (!spooled) {
            std::error_code ignored;
            if (!spooled_.empty())
                fs::remove(spooled_, ignored);
            spooled_.clear();
            *failure = BadInput(displayName_, error);
            return false;
        }
        path_ = spooled_;
    }
    if (!file_.Open(path_, File::READ, &error)) {
        *failure = BadInput(displayName_, "cannot open: " + error);
        return false;
    }
    fileSize_ = file_.Size();
    if (fileSize_ < 0) {
        *failure = BadInput(displayName_, "cannot read its length");
        return false;
    }
    size_t prefixSize = (size_t)(fileSize_ < IMAGE_PREFIX_LIMIT ? fileSize_ : IMAGE_PREFIX_LIMIT);
    std::vector<unsigned char> prefix(prefixSize);
    if (!file_.Seek(0) || !file_.ReadExact(prefix.data(), prefix.size())) {
        *failure = BadInput(displayName_, "cannot read");
        return false;
    }
    int result = LocatePeLayout(prefix.data(), (uint32_t)prefix.size(), &layout_);
    if (result != PE_OK) {
        *failure = BadInput(displayName_, std::string("not a package: ") + DescribePeResult(result));
        return false;
    }
    if (layout_.DescriptorSize < DESCRIPTOR_RECORD_SIZE) {
        *failure = BadInput(displayName_, "not a package: the descriptor resource is " +
                                              std::to_string(layout_.DescriptorSize) + " bytes, not " +
                                              std::to_string((int)DESCRIPTOR_RECORD_SIZE));
        return false;
    }
    image_.assign((const char*)prefix.data(), layout_.ImageEnd < prefix.size() ? layout_.ImageEnd : prefix.size());
    const unsigned char* record = prefix.data() + layout_.DescriptorOffset;
    DecodeDescriptor(record, &descriptor_);
    if (descriptor_.RecordSize == 0 && descriptor_.FormatVersion == 0) {
        *failure = BadInput(displayName_, "not a package: the descriptor is still the empty placeholder");
        return false;
    }
    DescrambleDescriptorTexts(&descriptor_);
    faults_ = CheckDescriptor(&descriptor_);
    if (faults_ & DESCRIPTOR_OTHER_FORMAT) {
        *failure = BadInput(displayName_, "bad descriptor: record size " + std::to_string(descriptor_.RecordSize) +
                                              ", format version " + std::to_string(descriptor_.FormatVersion) +
                                              " (expected " + std::to_string((int)DESCRIPTOR_RECORD_SIZE) + " and " +
                                              std::to_string((int)DESCRIPTOR_FORMAT_VERSION) + ")");
        return false;
    }
    password_ = TextOf(descriptor_.Password, PASSWORD_FIELD_SIZE, faults_, DESCRIPTOR_OPEN_PASSWORD);
    setupCommand_ = TextOf(descriptor_.SetupCommand, SETUP_COMMAND_FIELD_SIZE, faults_, DESCRIPTOR_OPEN_SETUP_COMMAND);
    productName_ = TextOf(descriptor_.ProductName, PRODUCT_NAME_FIELD_SIZE, faults_, DESCRIPTOR_OPEN_PRODUCT_NAME);
    sourceRoot_ = TextOf(descriptor_.SourceRoot, SOURCE_ROOT_FIELD_SIZE, faults_, DESCRIPTOR_OPEN_SOURCE_ROOT);
    return true;
}

bool PackageReader::ReadSegments(std::vector<PackageSegment>* segments, Failure* failure)
{
    segments->clear();
    const PackageDescriptor& d = descriptor_;
    if (faults_ & DESCRIPTOR_NO_SEGMENTS) {
        *failure = BadInput(displayName_, "the descriptor lists " + std::to_string(d.SegmentCount) + " segments");
        return false;
    }
    if (d.DataOffset < 0 || fileSize_ < d.DataOffset || fileSize_ < d.PackageSize) {
        *failure = BadInput(displayName_, "corrupt: the file is " + std::to_string(fileSize_) +
                                              " bytes, the descriptor wants data at " + std::to_string(d.DataOffset) +
                                              " and a package of " + std::to_string(d.PackageSize) + " bytes");
        return false;
    }
    int64_t position = d.DataOffset;
    for (int i = 0; i < d.SegmentCount; i++) {
        PackageSegment segment;
        segment.Index = i + 1;
        segment.HeaderOffset = position;
        std::string where = "segment " + std::to_string(i + 1) + " at offset " + std::to_string(position);
        unsigned char bytes[SEGMENT_HEADER_MAX];
        if (!file_.Seek(position) || !file_.ReadExact(bytes, SEGMENT_NAME_LENGTH_SIZE)) {
            *failure = BadInput(displayName_, where + ": the header is cut short by the end of the file");
            return false;
        }
        int32_t nameLength = 0;
        if (DecodeSegmentNameLength(bytes, &nameLength) != SEGMENT_DECODE_OK) {
            *failure = BadInput(displayName_, where + ": name length " + std::to_string(nameLength) +
                                                  " is outside " + std::to_string((int)SEGMENT_NAME_MIN) + " to " +
                                                  std::to_string((int)SEGMENT_NAME_MAX));
            return false;
        }
        unsigned char* name = bytes + SEGMENT_NAME_LENGTH_SIZE;
        if (!file_.ReadExact(name, (size_t)nameLength + SEGMENT_SIZES_SIZE)) {
            *failure = BadInput(displayName_, where + ": the header is cut short by the end of the file");
            return false;
        }
        DescrambleBytes(name, nameLength);
        segment.Name.assign((const char*)name, (size_t)nameLength);
        int decoded = DecodeSegmentSizes(name + nameLength, &segment.DosDateTime, &segment.ArchiveSize);
        segment.ArchiveOffset = position + SEGMENT_FIXED_SIZE + nameLength;
        if (decoded == SEGMENT_DECODE_BAD_SIZE) {
            *failure = BadInput(displayName_, where + ": archive size " + std::to_string(segment.ArchiveSize) +
                                                  " is not positive");
            return false;
        }
        if (segment.ArchiveOffset + segment.ArchiveSize > fileSize_) {
            *failure = BadInput(displayName_, where + ": the archive of " + std::to_string(segment.ArchiveSize) +
                                                  " bytes runs past the end of the file");
            return false;
        }
        position = segment.ArchiveOffset + segment.ArchiveSize;
        segments->push_back(std::move(segment));
    }
    return true;
}

std::string ShownSegmentName(const PackageSegment& segment, const CodePage& codePage,
                             const std::string& unicodeName)
{
    if (unicodeName.empty())
        return DisplayText(codePage, segment.Name);
    return DisplayText(codePage, SplitAtLastBackslash(segment.Name, codePage).Directory) + unicodeName;
}

std::string PackageReader::DescribeSegment(const PackageSegment& segment, const CodePage& codePage,
                                           const std::string& unicodeName) const
{
    return "segment " + std::to_string(segment.Index) + " (" +
           EscapeControlCharacters(ShownSegmentName(segment, codePage, unicodeName)) + ")";
}

ZipSource PackageReader::ArchiveSource(const PackageSegment& segment)
{
    const int32_t HELD_IN_MEMORY = 1 << 20;
    const unsigned char* memory = nullptr;
    if (segment.ArchiveSize <= HELD_IN_MEMORY) {
        if (archiveBytesAt_ != segment.ArchiveOffset) {
            archiveBytes_.resize((size_t)segment.ArchiveSize);
            bool read = file_.Seek(segment.ArchiveOffset) &&
                        file_.ReadExact(archiveBytes_.data(), archiveBytes_.size());
            archiveBytesAt_ = read ? segment.ArchiveOffset : -1;
        }
        if (archiveBytesAt_ == segment.ArchiveOffset)
            memory = archiveBytes_.data();
    }
    range_ = Range{&file_, segment.ArchiveOffset, segment.ArchiveSize, 0, memory};
    ZipSource source;
    source.Context = &range_;
    source.Open = RangeOpen;
    source.Size = RangeSize;
    source.Seek = RangeSeek;
    source.Read = RangeRead;
    return source;
}

int PackageReader::RangeOpen(void* context)
{
    Range* range = (Range*)context;
    range->position = 0;
    return range->memory || range->file->Seek(range->start) ? 0 : -1;
}

int64_t PackageReader::RangeSize(void* context)
{
    return ((Range*)context)->size;
}

int PackageReader::RangeSeek(void* context, uint32_t offset)
{
    Range* range = (Range*)context;
    if ((int64_t)offset > range->size)
        return -1;
    range->position = offset;
    return range->memory || range->file->Seek(range->start + offset) ? 0 : -1;
}

int PackageReader::RangeRead(void* context, unsigned char* buffer, int length)
{
    Range* range = (Range*)context;
    int64_t left = range->size - range->position;
    if (length > left)
        length = (int)left;
    if (length <= 0)
        return 0;
    if (range->memory) {
        memcpy(buffer, range->memory + range->position, (size_t)length);
        range->position += length;
        return length;
    }
    int64_t got = range->file->Read(buffer, (size_t)length);
    if (got < 0)
        return -1;
    range->position += got;
    return (int)got;
}

int PackageReader::ReadArchiveDirectory(const PackageSegment& segment, ZipEntryList* list)
{
    ZipSource source = ArchiveSource(segment);
    std::unique_ptr<ZipArchive> archive(new ZipArchive);
    ZipInitArchive(archive.get(), &source);
    return ZipReadDirectory(archive.get(), list);
}

int PackageReader::ExpandArchive(const PackageSegment& segment, ZipTarget* target, ZipEntryList* list)
{
    ZipSource source = ArchiveSource(segment);
    std::unique_ptr<ZipArchive> archive(new ZipArchive);
    ZipInitArchive(archive.get(), &source);
    ZipReadDirectory(archive.get(), list); // an error stays recorded and comes back below
    return ZipExtractAll(archive.get(), list, target);
}

int PackageReader::RecordedCodePage(const PackageSegment& segment)
{
    ZipSource source = ArchiveSource(segment);
    std::unique_ptr<ZipArchive> archive(new ZipArchive);
    ZipInitArchive(archive.get(), &source);
    // The record is read with the end record, whatever the directory holds.
    return ZipReadRecordedCodePage(archive.get());
}

std::optional<int64_t> PackageReader::ExtendedModificationTime(const PackageSegment& segment, const ZipEntry& entry)
{
    ZipSource source = ArchiveSource(segment);
    unsigned char header[ZIP_LOCAL_HEADER_SIZE];
    if (source.Open(source.Context) != 0 || source.Seek(source.Context, entry.LocalHeaderOffset) != 0 ||
        source.Read(source.Context, header, sizeof header) != (int)sizeof header ||
        ReadLE32(header) != ZIP_LOCAL_HEADER_SIGNATURE)
        return std::nullopt;
    const unsigned char* fields = header + ZIP_LOCAL_FIELDS_AT;
    uint32_t nameLength = ReadLE16(fields + ZIP_FIELD_NAME_LENGTH);
    std::vector<unsigned char> extra(ReadLE16(fields + ZIP_FIELD_EXTRA_LENGTH));
    if (extra.empty() ||
        source.Seek(source.Context, entry.LocalHeaderOffset + ZIP_LOCAL_HEADER_SIZE + nameLength) != 0 ||
        source.Read(source.Context, extra.data(), (int)extra.size()) != (int)extra.size())
        return std::nullopt;
    for (size_t at = 0; at + ZIP_EXTRA_BLOCK_HEADER_SIZE <= extra.size();) {
        uint16_t id = ReadLE16(&extra[at]);
        size_t size = ReadLE16(&extra[at + 2]);
        const unsigned char* data = extra.data() + at + ZIP_EXTRA_BLOCK_HEADER_SIZE;
        at += ZIP_EXTRA_BLOCK_HEADER_SIZE + size;
        if (at > extra.size())
            break;
        if (id == ZIP_EXTENDED_TIME_ID && size >= ZIP_EXTENDED_TIME_SIZE && (data[0] & ZIP_EXTENDED_TIME_MODIFIED))
            return (int64_t)(int32_t)ReadLE32(data + 1);
    }
    return std::nullopt;
}

bool PackageReader::ReadChecksums(uint32_t* stored, uint32_t* computed)
{
    unsigned char field[4];
    if (!file_.Seek(layout_.ChecksumOffset) || !file_.ReadExact(field, sizeof field))
        return false;
    *stored = ReadLE32(field);
    return ComputePeChecksum(&file_, layout_.ChecksumOffset, computed);
}
