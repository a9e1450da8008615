#include "sfxpack/read/PackageCheck.h"

#include <map>
#include <set>

#include "format/ByteOrder.h"
#include "sfxpack/names/Names.h"
#include "format/PeChecksum.h"
#include "format/Utf16.h"
#include "format/ZipRecords.h"

namespace {

// Takes the inflated bytes and drops them; the reader compares CRC and size.
// Names are read in the package's code page (the context), as the stub's
// target reads them.
struct CheckingTarget {
    static int Create(void*, const ZipEntry*, const uint16_t*, int) { return ZIP_OK; }
    static int Write(void*, const unsigned char*, int) { return 0; }
    static int Finish(void*, const ZipEntry*) { return 0; }
    static int NameUnits(void* codePage, const char* name, int length, uint16_t* units, int capacity)
    {
        return ((const CodePage*)codePage)->ToUtf16(std::string_view(name, (size_t)length), units, capacity);
    }
};

// Units of a name as text to show: UTF-8, with what does not convert left out.
std::string ShownUnits(const uint16_t* units, int length)
{
    std::string utf8((size_t)length * 3, '\0');
    int bytes = Utf8FromUtf16(units, (uint32_t)length, &utf8[0], (uint32_t)utf8.size());
    utf8.resize(bytes < 0 ? 0 : (size_t)bytes);
    return utf8;
}

bool IsUtf8(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        unsigned char c = (unsigned char)text[i++];
        size_t more = c < 0x80 ? 0 : c >= 0xC2 && c < 0xE0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : c >= 0xF0 && c < 0xF5 ? 3 : 4;
        if (more == 4 || text.size() - i < more)
            return false;
        for (; more > 0; more--) {
            if (((unsigned char)text[i++] & 0xC0) != 0x80)
                return false;
        }
    }
    return true;
}

// A UTF-8 name as text to show: as it stands when it is UTF-8, else with
// every byte above 0x7F written as \xHH; control characters escaped.
std::string ShownUtf8Name(std::string_view name)
{
    if (IsUtf8(name))
        return EscapeControlCharacters(name);
    std::string out;
    for (char c : name) {
        char escaped[8];
        snprintf(escaped, sizeof escaped, "\\x%02X", (unsigned char)c);
        out += (unsigned char)c < 0x80 ? std::string(1, c) : std::string(escaped);
    }
    return EscapeControlCharacters(out);
}

bool CheckDescriptor(const PackageReader& reader, Failure* failure)
{
    struct Field {
        const char* Name;
        const DescriptorText* Text;
    } fields[] = {{"password", &reader.Password()},
                  {"setup command", &reader.SetupCommand()},
                  {"product name", &reader.ProductName()},
                  {"source root", &reader.SourceRoot()}};
    for (const Field& field : fields) {
        if (!field.Text->Sound) {
            *failure = BadInput(reader.DisplayName(), std::string("the descriptor's ") + field.Name +
                                                          " has no terminator within its field");
            return false;
        }
    }
    if (reader.Descriptor().Reserved != 0) {
        *failure = BadInput(reader.DisplayName(), "the descriptor's reserved field holds " +
                                                      std::to_string(reader.Descriptor().Reserved) + ", not 0");
        return false;
    }
    return true;
}

// build ends every package with the PE checksum of the whole file; a signer
// writes it anew over the signed file. Any byte changed since, in the stub's
// code or resources as much as in the segments, shows as a difference. The
// file ends where the package does, or, signed, with the certificate table
// after it.
bool CheckWholeFile(PackageReader& reader, Failure* failure)
{
    const PeLayout& layout = reader.Layout();
    int64_t end = reader.Descriptor().PackageSize;
    if (layout.CertificateSize > 0) {
        if ((int64_t)layout.CertificateOffset < end) {
            *failure = BadInput(reader.DisplayName(), "the certificate table at offset " +
                                                          std::to_string(layout.CertificateOffset) +
                                                          " lies within the package, which ends at " +
                                                          std::to_string(end) + ": the stub was signed before the build");
            return false;
        }
        end = (int64_t)layout.CertificateOffset + layout.CertificateSize;
    }
    if (reader.FileSize() != end) {
        *failure = BadInput(reader.DisplayName(), "the file is " + std::to_string(reader.FileSize()) +
                                                      " bytes, the package and its signature make " +
                                                      std::to_string(end));
        return false;
    }
    uint32_t stored = 0, computed = 0;
    if (!reader.ReadChecksums(&stored, &computed)) {
        *failure = BadInput(reader.DisplayName(), "cannot read");
        return false;
    }
    if (stored != computed) {
        char text[96];
        snprintf(text, sizeof text, "the PE checksum is %08x, the file's bytes make %08x", stored, computed);
        *failure = BadInput(reader.DisplayName(), std::string(text) + ": the file was changed after it was built");
        return false;
    }
    return true;
}

// Where the segment's file goes, in UTF-8 parts, once every name rule has
// passed; the refusal in words otherwise.
bool PlaceFile(const PackageReader& reader, const PackageSegment& segment, const CodePage& codePage,
               std::vector<std::string>* utf8Parts, std::string* file, std::string* problem)
{
    // The stub's rule first; then what only a sound package has: a name
    // that begins with the root (the stub drops the root's length without
    // looking, so another beginning would lose other bytes) and a file part.
    const std::string& root = reader.SourceRoot().Text;
    SegmentPlace place = PlaceSegment(segment.Name, root.size(), codePage);
    if (place.Result == NAME_OUTSIDE_ROOT) {
        *problem = DescribeNameRefusal(place, codePage, "the working directory");
        return false;
    }
    if (FoldCase(segment.Name.substr(0, root.size()), codePage) != FoldCase(root, codePage)) {
        *problem = "its directory part does not begin with the source root";
        return false;
    }
    if (place.Result != NAME_SAFE) {
        *problem = DescribeNameRefusal(place, codePage, "the working directory");
        return false;
    }
    *file = std::string(place.File);
    if (file->empty()) {
        *problem = "the name has no file part";
        return false;
    }
    std::vector<std::string> parts = SplitNameParts(place.Subdirectory, codePage);
    parts.push_back(*file);
    for (const std::string& part : parts) {
        std::string utf8;
        if (!codePage.ToUtf8(part, &utf8)) {
            *problem = "\"" + DisplayText(codePage, part) + "\" cannot be read in code page " +
                       std::to_string(codePage.Number());
            return false;
        }
        if (char c = ForbiddenNameCharacter(utf8)) {
            *problem = "its part \"" + utf8 + "\"" +
                       (c == '.' || c == ' ' ? std::string(" ends in '") + c + "', which Windows drops from file names"
                                             : std::string(" holds '") + c + "', which Windows file names cannot");
            return false;
        }
        utf8Parts->push_back(utf8);
    }
    return true;
}

// *unicodeName: the entry's UTF-8 name, which the stub writes on every
// locale, when the archive carries one (empty when not).
bool CheckArchive(PackageReader& reader, const PackageSegment& segment, const CodePage& codePage,
                  const std::string& file, std::string* unicodeName, std::string* problem)
{
    // Inflated into nothing, CRC-32 and size compared; the names are
    // looked at after, and no name reaches a file system here.
    ZipTarget target{};
    target.Context = (void*)&codePage;
    target.Create = CheckingTarget::Create;
    target.Write = CheckingTarget::Write;
    target.Finish = CheckingTarget::Finish;
    target.NameUnits = CheckingTarget::NameUnits;
    OwnedEntryList list;
    int result = reader.ExpandArchive(segment, &target, &list.List);
    if (list.List.Count != 1) {
        *problem = "the archive holds " + std::to_string(list.List.Count) + " entries, not 1" +
                   (result < 0 ? std::string(" (") + DescribeZipResult(result) + ")" : std::string());
        return false;
    }
    const ZipEntry& entry = list.List.Entries[0];
    std::string entryName(entry.Name, entry.NameLength);
    *unicodeName = entry.UnicodeName ? entry.UnicodeName : "";
    std::string shown = EscapeControlCharacters(EntryDisplayName(codePage, entryName, entry.Flags));
    // The rule over the name's bytes, then over the characters of the one
    // spelling the stub makes the file under (its UTF-8 name, where it has
    // one): a name that either refuses, or a spelling without characters,
    // never reaches a path there.
    int faultAt = 0;
    int rule = CheckRelativeName(entry.Name, entry.NameLength, codePage.LeadByteFunction(), &faultAt);
    std::string fault, spelling;
    if (rule != NAME_SAFE) {
        int end = FindPartEnd(entry.Name, entry.NameLength, faultAt, codePage.LeadByteFunction());
        fault = DisplayText(codePage, std::string_view(entry.Name + faultAt,
                                                       rule == NAME_CONTROL_CHARACTER ? 1 : (size_t)(end - faultAt)));
    } else {
        if (entry.UnicodeName)
            spelling = " (UTF-8 name \"" + ShownUtf8Name(entry.UnicodeName) + "\")";
        uint16_t units[ZIP_NAME_UNITS];
        int count = ZipEntryNameUnits(&entry, &target, units);
        if (count < 0) {
            *problem = "the archive's entry \"" + shown + "\"" + spelling + " has no characters: " +
                       (entry.UnicodeName ? "the UTF-8 name is no UTF-8 or longer than " +
                                                std::to_string(ZIP_NAME_UNITS) + " characters"
                                          : "code page " + std::to_string(codePage.Number()) + " cannot read it") +
                       ", and the stub refuses it";
            return false;
        }
        rule = CheckNameUnits(units, count, &faultAt);
        int end = faultAt;
        while (end < count && units[end] != '/' && units[end] != '\\')
            end++;
        fault = ShownUnits(units + faultAt, rule == NAME_CONTROL_CHARACTER ? 1 : end - faultAt);
    }
    if (rule != NAME_SAFE) {
        std::string why = rule == NAME_ABSOLUTE ? "is absolute, which the stub refuses"
                          : rule == NAME_CLIMBS ? "climbs out of its folder, which the stub refuses"
                                                : "is refused: " + DescribeNameRefusal(rule, fault, "its folder");
        *problem = "the archive's entry \"" + shown + "\"" + spelling + " " + why;
        return false;
    }
    // The stub writes the entry's name and stamps, and later removes, the
    // file that the segment names: the two must be the very same bytes.
    if (entryName != file) {
        bool utf8 = (entry.Flags & ZIP_FLAG_UTF8) && EntryDisplayName(codePage, entryName, entry.Flags) !=
                                                          DisplayText(codePage, entryName);
        *problem = "the archive's entry is named \"" + shown + "\"" +
                   (utf8 ? " (flagged UTF-8; the stub writes \"" + DisplayText(codePage, entryName) + "\")" : "") +
                   ", not \"" + DisplayText(codePage, file) + "\"";
        return false;
    }
    if (entry.ExternalAttributes & ZIP_ATTRIBUTE_DIRECTORY) {
        *problem = "the archive's entry is a folder, not a file";
        return false;
    }
    if (result != 1) {
        *problem = DescribeZipResult(result);
        return false;
    }
    return true;
}

} // namespace

std::string EntryDisplayName(const CodePage& codePage, std::string_view name, uint16_t flags)
{
    if ((flags & ZIP_FLAG_UTF8) && IsUtf8(name))
        return std::string(name);
    return DisplayText(codePage, name);
}

bool CheckPackage(PackageReader& reader, const std::vector<PackageSegment>& segments, const CodePage& codePage,
                  std::vector<CheckedFile>* files, Failure* failure)
{
    if (!CheckDescriptor(reader, failure) || !CheckWholeFile(reader, failure))
        return false;
    files->clear();
    // Every place as Windows sees it (letter case folded), the file's
    // segment, and every folder on the way.
    std::map<std::string, const PackageSegment*> placed;
    std::map<std::string, const PackageSegment*> folders;
    int32_t blocks = 0;
    for (const PackageSegment& segment : segments) {
        std::string what = reader.DescribeSegment(segment, codePage);
        auto fail = [&](const std::string& message) {
            *failure = BadInput(reader.DisplayName(), what + ": " + message);
            return false;
        };
        CheckedFile checked;
        checked.Segment = &segment;
        std::string file, unicodeName, problem;
        if (!PlaceFile(reader, segment, codePage, &checked.Parts, &file, &problem) ||
            !CheckArchive(reader, segment, codePage, file, &unicodeName, &problem))
            return fail(problem);
        // The file goes under the name the stub writes: the entry's UTF-8
        // name where the archive has one.
        if (!unicodeName.empty() && !checked.Parts.empty())
            checked.Parts.back() = unicodeName;
        checked.UnicodeName = unicodeName;
        std::string key;
        for (size_t i = 0; i < checked.Parts.size(); i++) {
            std::string ansi;
            codePage.FromUtf8(checked.Parts[i], &ansi);
            key += (i ? "\\" : "") + FoldCase(ansi, codePage);
            if (i + 1 < checked.Parts.size()) {
                folders.emplace(key, &segment);
                if (placed.count(key))
                    return fail("its folder is the file of " + reader.DescribeSegment(*placed[key], codePage));
            }
        }
        if (folders.count(key))
            return fail("it is a folder of " + reader.DescribeSegment(*folders[key], codePage));
        auto inserted = placed.emplace(key, &segment);
        if (!inserted.second)
            return fail("goes to the same place as " + reader.DescribeSegment(*inserted.first->second, codePage) +
                        " (Windows takes the two for one file)");
        blocks += CountCopyBlocks(segment.ArchiveSize);
        files->push_back(std::move(checked));
    }
    const PackageDescriptor& d = reader.Descriptor();
    if (blocks != d.TotalBlocks) {
        *failure = BadInput(reader.DisplayName(), "the descriptor counts " + std::to_string(d.TotalBlocks) +
                                                      " copy blocks, the segments make " + std::to_string(blocks));
        return false;
    }
    return true;
}
