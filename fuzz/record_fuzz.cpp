// The code-page record that the stub and sfxpack's readers take from a
// segment's archive comment ("codepage 932"), over arbitrary bytes: the bytes as an archive,
// whose comment the ZIP reader places, and as a comment themselves. The
// comment must lie within the archive, and a number read back must be
// written the same way.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "sfxpack/names/CodePage.h"
#include "sfxpack/package/CodePageRecord.h"
#include "fuzz/MemorySource.h"
#include "format/RecordedCodePage.h"
#include "format/ZipReader.h"

namespace {

void CheckComment(std::string_view comment)
{
    int number = ParseCodePageRecord((const unsigned char*)comment.data(), comment.size());
    if (number < 0)
        return;
    std::string written = CodePageComment(number);
    if (number > 99999 || ParseCodePageRecord((const unsigned char*)written.data(), written.size()) != number)
        abort();
    std::string error;
    std::unique_ptr<CodePage> page = CodePage::Open(number, &error);
    if (!page && error.empty())
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CheckComment(std::string_view((const char*)data, size));

    Memory memory{data, size, 0, false};
    ZipSource source = MemorySource(&memory);
    std::unique_ptr<ZipArchive> archive(new ZipArchive);
    ZipInitArchive(archive.get(), &source);
    ZipEntryList list;
    ZipInitEntryList(&list);
    ZipReadDirectory(archive.get(), &list);
    ZipFreeEntryList(&list);
    if ((uint64_t)archive->CommentOffset + archive->CommentLength > size)
        abort();
    if (archive->CommentLength > 0)
        CheckComment(std::string_view((const char*)data + archive->CommentOffset, archive->CommentLength));
    // A record is the whole comment, which ends the archive.
    if (archive->RecordedCodePage >= 0 &&
        (archive->CommentOffset + archive->CommentLength != size ||
         ParseCodePageRecord(data + archive->CommentOffset, archive->CommentLength) != archive->RecordedCodePage))
        abort();
    return 0;
}
