// sfxpack list: the descriptor's texts (never the password, only whether
// there is one), the code page they are read in, what the stub's resources
// say (version information, icon, elevation), and every segment with its
// archive's entry.
#include <stdio.h>

#include <nlohmann/json.hpp>

#include "format/DosTime.h"
#include "format/HexText.h"
#include "format/ZipRecords.h"
#include "sfxpack/Commands.h"
#include "sfxpack/names/Names.h"
#include "sfxpack/package/PackageReader.h"
#include "sfxpack/package/Stub.h"
#include "sfxpack/read/OpenedPackage.h"
#include "sfxpack/read/PackageCheck.h"
#include "sfxpack/read/ResourceFacts.h"

namespace {

// One row of the listing: RunList fills it and both printers read it. Segment points into
// RunList's vector, which must not change while the listings are in use. Entry and the names mean
// something only when EntryCount is at least 1, so the printers test that first.
struct SegmentListing {
    const PackageSegment* Segment = nullptr;
    // Negative when the directory could not be read; the printers and RunList test only for that.
    int Result = 0;       // of reading the archive's directory
    int EntryCount = 0;
    ZipEntry Entry{};     // the first entry, when there is one
    std::string EntryName;
    std::string UnicodeName; // its UTF-8 name, where the archive has one
};

// A method without a word of its own keeps its number, so that the listing still tells it: 99
// gives "method 99".
std::string MethodName(int method)
{
    if (method == ZIP_METHOD_STORED)
        return "stored";
    if (method == ZIP_METHOD_DEFLATED)
        return "deflated";
    return "method " + std::to_string(method);
}

// Prints the decoded fields as they stand, with no time zone applied. With a four-digit year the
// text has 19 characters, such as "2024-03-05 07:08:09", which is the column width that PrintText
// sets aside.
std::string DateText(uint32_t dosDateTime)
{
    CalendarTime time;
    DecodeDosDateTime(DosDatePart(dosDateTime), DosTimePart(dosDateTime), &time);
    char text[32];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", time.Year, time.Month, time.Day, time.Hour,
             time.Minute, time.Second);
    return text;
}

// Padded with zeros to eight digits, so that 0x1a2b gives "00001a2b" and the column stays aligned.
std::string Crc(uint32_t crc)
{
    char text[16];
    snprintf(text, sizeof text, "%08x", crc);
    return text;
}

// The stub's resources as list shows them; Error says why they could not
// be read.
struct StubListing {
    ResourceFacts Facts;
    std::string Error;
};

void PrintResources(const StubListing& stub)
{
    const ResourceFacts& facts = stub.Facts;
    if (!stub.Error.empty()) {
        printf("resources:     %s\n", EscapeControlCharacters(stub.Error).c_str());
        return;
    }
    if (facts.HasVersion) {
        printf("version:       file %s, product %s\n", facts.FileVersion.c_str(), facts.ProductVersion.c_str());
        for (const auto& text : facts.Texts)
            printf("  %-18s %s\n", (EscapeControlCharacters(text.first) + ":").c_str(),
                   EscapeControlCharacters(text.second).c_str());
    } else {
        printf("version:       none\n");
    }
    printf("icon:          %s\n", facts.Icon.empty() ? "none"
                                                     : (Plural(facts.Icon.size(), "image") + ": " +
                                                        DescribeIcon(facts.Icon)).c_str());
    printf("elevation:     %s\n", facts.Elevation.empty() ? "none" : EscapeControlCharacters(facts.Elevation).c_str());
}

nlohmann::json ResourcesJson(const StubListing& stub)
{
    const ResourceFacts& facts = stub.Facts;
    nlohmann::json resources;
    if (!stub.Error.empty()) {
        resources["error"] = stub.Error;
        return resources;
    }
    if (facts.HasVersion) {
        nlohmann::json version;
        version["file_version"] = facts.FileVersion;
        version["product_version"] = facts.ProductVersion;
        nlohmann::json texts = nlohmann::json::object();
        for (const auto& text : facts.Texts)
            texts[text.first] = text.second;
        version["texts"] = texts;
        resources["version"] = version;
    } else {
        resources["version"] = nullptr;
    }
    nlohmann::json icon = nlohmann::json::array();
    for (const IconFact& image : facts.Icon)
        icon.push_back({{"width", image.Width}, {"height", image.Height}, {"bits", image.BitCount},
                        {"format", image.Png ? "png" : "bmp"}, {"size", image.Size}});
    resources["icon"] = icon;
    resources["elevation"] = facts.Elevation.empty() ? nlohmann::json(nullptr) : nlohmann::json(facts.Elevation);
    return resources;
}

void PrintText(const PackageReader& reader, const ReaderCodePage& readerCodePage, const StubListing& stub,
               const std::vector<SegmentListing>& listings)
{
    const CodePage& codePage = *readerCodePage.Page;
    const PackageDescriptor& d = reader.Descriptor();
    printf("package:       %s\n", reader.DisplayName().c_str());
    printf("stub:          %s\n", DescribeStubArch(reader.Layout().Machine).c_str());
    printf("code page:     %d (%s)\n", codePage.Number(), DescribeOrigin(readerCodePage.From));
    printf("product:       %s\n", DisplayText(codePage, reader.ProductName().Text).c_str());
    printf("setup command: %s\n", DisplayText(codePage, reader.SetupCommand().Text).c_str());
    printf("source root:   %s\n", DisplayText(codePage, reader.SourceRoot().Text).c_str());
    printf("password:      %s\n", reader.Password().Text.empty() ? "none" : "set");
    PrintResources(stub);
    printf("segments:      %d, data at offset %d, %s, package size %d bytes\n", d.SegmentCount, d.DataOffset,
           (d.TotalBlocks >= 0 ? Plural((size_t)d.TotalBlocks, "copy block")
                               : std::to_string(d.TotalBlocks) + " copy blocks").c_str(),
           d.PackageSize);
    printf("\n%10s %10s %10s  %-8s  %-19s  %-8s  %s\n", "archive", "size", "packed", "method", "date and time",
           "crc32", "name");
    for (const SegmentListing& listing : listings) {
        const PackageSegment& segment = *listing.Segment;
        std::string name = ShownSegmentName(segment, codePage, listing.UnicodeName);
        if (listing.EntryCount < 1) {
            printf("%10d %10s %10s  %-8s  %-19s  %-8s  %s  (%s)\n", segment.ArchiveSize, "?", "?", "?",
                   DateText(segment.DosDateTime).c_str(), "?", name.c_str(),
                   listing.Result < 0 ? DescribeZipResult(listing.Result) : "no entry");
            continue;
        }
        const ZipEntry& entry = listing.Entry;
        printf("%10d %10u %10u  %-8s  %-19s  %-8s  %s", segment.ArchiveSize, entry.UncompressedSize,
               entry.CompressedSize, MethodName(entry.Method).c_str(), DateText(segment.DosDateTime).c_str(),
               Crc(entry.Crc32).c_str(), name.c_str());
        if (listing.EntryCount > 1)
            printf("  (%d entries)", listing.EntryCount);
        printf("\n");
    }
}

void PrintJson(const PackageReader& reader, const ReaderCodePage& readerCodePage, const StubListing& stub,
               const std::vector<SegmentListing>& listings)
{
    const CodePage& codePage = *readerCodePage.Page;
    const PackageDescriptor& d = reader.Descriptor();
    nlohmann::json root;
    root["package"] = reader.DisplayName();
    const char* arch = PeArchName(reader.Layout().Machine);
    root["arch"] = arch ? nlohmann::json(arch) : nlohmann::json(nullptr);
    root["codepage"] = codePage.Number();
    root["codepage_source"] = OriginName(readerCodePage.From);
    root["product"] = DisplayText(codePage, reader.ProductName().Text);
    root["setup_command"] = DisplayText(codePage, reader.SetupCommand().Text);
    root["source_root"] = DisplayText(codePage, reader.SourceRoot().Text);
    root["password_set"] = !reader.Password().Text.empty();
    root["data_offset"] = d.DataOffset;
    root["segment_count"] = d.SegmentCount;
    root["package_size"] = d.PackageSize;
    root["total_blocks"] = d.TotalBlocks;
    root["file_size"] = reader.FileSize();
    root["resources"] = ResourcesJson(stub);
    nlohmann::json segments = nlohmann::json::array();
    for (const SegmentListing& listing : listings) {
        const PackageSegment& segment = *listing.Segment;
        nlohmann::json item;
        item["name"] = ShownSegmentName(segment, codePage, listing.UnicodeName);
        item["name_hex"] = HexOf(segment.Name);
        item["dos_date_time"] = segment.DosDateTime;
        item["date_time"] = DateText(segment.DosDateTime);
        item["archive_size"] = segment.ArchiveSize;
        item["entries"] = listing.EntryCount;
        if (listing.EntryCount >= 1) {
            const ZipEntry& entry = listing.Entry;
            item["entry_name"] = listing.UnicodeName.empty()
                                     ? EntryDisplayName(codePage, listing.EntryName, listing.Entry.Flags)
                                     : listing.UnicodeName;
            item["method"] = MethodName(entry.Method);
            item["method_id"] = entry.Method;
            item["size"] = entry.UncompressedSize;
            item["packed_size"] = entry.CompressedSize;
            item["crc32"] = Crc(entry.Crc32);
        }
        if (listing.Result < 0)
            item["error"] = DescribeZipResult(listing.Result);
        segments.push_back(item);
    }
    root["segments"] = segments;
    printf("%s\n", root.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

} // namespace

int RunList(const ListOptions& options)
{
    OpenedPackage package;
    Failure failure;
    if (!OpenPackage(options.Package, options.CodePage, false, &package, &failure))
        return ReportFailure(failure);
    PackageReader& reader = package.Reader;
    const ReaderCodePage& readerCodePage = package.CodePage;
    const CodePage& codePage = *readerCodePage.Page;
    bool walked = package.Walked;
    failure = package.WalkFailure;

    std::vector<SegmentListing> listings;
    bool archivesRead = true;
    for (const PackageSegment& segment : package.Segments) {
        SegmentListing listing;
        listing.Segment = &segment;
        OwnedEntryList list;
        listing.Result = reader.ReadArchiveDirectory(segment, &list.List);
        listing.EntryCount = list.List.Count;
        if (list.List.Count > 0) {
            listing.Entry = list.List.Entries[0];
            listing.EntryName.assign(listing.Entry.Name, listing.Entry.NameLength);
            if (listing.Entry.UnicodeName)
                listing.UnicodeName = listing.Entry.UnicodeName;
            listing.Entry.Name = nullptr; // owned by the list, which goes now
            listing.Entry.UnicodeName = nullptr;
        }
        if (listing.Result < 0 && archivesRead) {
            archivesRead = false;
            if (walked)
                failure = BadInput(reader.DisplayName(), reader.DescribeSegment(segment, codePage) + ": " +
                                                             DescribeZipResult(listing.Result));
        }
        listings.push_back(std::move(listing));
    }
    StubListing stub;
    ReadResourceFacts(reader.Image(), &stub.Facts, &stub.Error);
    if (options.Json)
        PrintJson(reader, readerCodePage, stub, listings);
    else
        PrintText(reader, readerCodePage, stub, listings);
    if (!walked || !archivesRead)
        return FinishStandardOutput(ReportFailure(failure));
    return FinishStandardOutput(EXIT_OK);
}
