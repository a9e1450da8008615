// Reads a built package back: the descriptor through the stub's resources,
// the segment headers by the same walk the stub makes, and each segment's
// archive through the ZIP reader.
#pragma once
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "sfxpack/names/CodePage.h"
#include "sfxpack/Failure.h"
#include "sfxpack/platform/File.h"
#include "format/PackageFormat.h"
#include "format/PeResource.h"
#include "format/ZipReader.h"

struct PackageSegment {
    int Index = 0;
    int64_t HeaderOffset = 0;
    std::string Name; // plain ANSI bytes
    uint32_t DosDateTime = 0;
    int32_t ArchiveSize = 0;
    int64_t ArchiveOffset = 0;
};

// The package's descriptor texts, descrambled; Sound is false when a field
// holds no terminator (the text is then the whole field).
struct DescriptorText {
    std::string Text;
    bool Sound = true;
};

// A ZIP entry list that frees itself.
struct OwnedEntryList {
    ZipEntryList List;
    OwnedEntryList() { ZipInitEntryList(&List); }
    ~OwnedEntryList() { ZipFreeEntryList(&List); }
    OwnedEntryList(const OwnedEntryList&) = delete;
    OwnedEntryList& operator=(const OwnedEntryList&) = delete;
};

// A segment's name as the stub writes it, in UTF-8: its folders read in
// the code page, then its archive's entry's UTF-8 name (unicodeName, the
// Unicode Path block's or a name flagged UTF-8) where the archive has one,
// else its file part read in the code page too.
std::string ShownSegmentName(const PackageSegment& segment, const CodePage& codePage,
                             const std::string& unicodeName);

class PackageReader {
public:
    PackageReader() = default;
    ~PackageReader();
    PackageReader(const PackageReader&) = delete;
    PackageReader& operator=(const PackageReader&) = delete;

    // Opens the file ("-": standard input, copied into a temporary file that
    // goes with the reader), finds and decodes the descriptor. Fails for a file that
    // is not a Windows executable or has no sound descriptor.
    bool Open(const fs::path& path, Failure* failure);

    const std::string& DisplayName() const { return displayName_; }
    const PeLayout& Layout() const { return layout_; }
    // The stub's executable image: the file's bytes up to the image's end.
    const std::string& Image() const { return image_; }
    const PackageDescriptor& Descriptor() const { return descriptor_; } // texts descrambled
    int64_t FileSize() const { return fileSize_; }
    const DescriptorText& Password() const { return password_; }
    const DescriptorText& SetupCommand() const { return setupCommand_; }
    const DescriptorText& ProductName() const { return productName_; }
    const DescriptorText& SourceRoot() const { return sourceRoot_; }

    // Walks the headers as the stub does: from DataOffset, strictly forward.
    // Stops at the first header that is short or out of range; the segments
    // before it are in *segments either way.
    bool ReadSegments(std::vector<PackageSegment>* segments, Failure* failure);

    // Reads a segment's central directory into *list (a list made by
    // ZipInitEntryList; the caller frees it). Returns the reader's result.
    int ReadArchiveDirectory(const PackageSegment& segment, ZipEntryList* list);
    // Reads the directory and expands every entry to the target: the number
    // of entries, or the reader's negative result.
    int ExpandArchive(const PackageSegment& segment, ZipTarget* target, ZipEntryList* list);
    // The code page that a segment's archive records (RecordedCodePage.h),
    // or -1 when it records none.
    int RecordedCodePage(const PackageSegment& segment);
    // The modification time (seconds since 1970, UTC) of the extended
    // timestamp block in the entry's local header, where it has one (unzip
    // reads it there too); an entry of the archive's directory.
    std::optional<int64_t> ExtendedModificationTime(const PackageSegment& segment, const ZipEntry& entry);

    // The PE checksum that the header holds, and the one the file's bytes
    // make now; false when the file cannot be read.
    bool ReadChecksums(uint32_t* stored, uint32_t* computed);

    // "segment 3 (sub\a.txt)" for messages: its name as ShownSegmentName
    // gives it.
    std::string DescribeSegment(const PackageSegment& segment, const CodePage& codePage,
                                const std::string& unicodeName = std::string()) const;

private:
    // A ZIP source over one segment's archive bytes, read through this
    // reader's file: one archive at a time.
    ZipSource ArchiveSource(const PackageSegment& segment);

    struct Range {
        File* file;
        int64_t start;
        int64_t size;
        int64_t position;
        const unsigned char* memory; // the archive's bytes, when they are held in memory
    };
    static int RangeOpen(void* context);
    static int64_t RangeSize(void* context);
    static int RangeSeek(void* context, uint32_t offset);
    static int RangeRead(void* context, unsigned char* buffer, int length);

    fs::path path_;
    fs::path spooled_; // the copy of standard input, when the package came that way
    std::string displayName_;
    File file_;
    int64_t fileSize_ = 0;
    PeLayout layout_{};
    std::string image_;
    PackageDescriptor descriptor_{};
    int faults_ = 0; // CheckDescriptor's
    DescriptorText password_, setupCommand_, productName_, sourceRoot_;
    Range range_{};
    // A small archive is read once, whole, and parsed in memory: the
    // directory and the entry lie at its two ends.
    std::vector<unsigned char> archiveBytes_;
    int64_t archiveBytesAt_ = -1;
};
