// Readable texts for the reader's results. Only sfxpack shows them; a file of
// their own keeps the texts out of the stub, which links the reader but
// never shows a result.
#include <stddef.h>

#include "format/ZipReader.h"

const char* DescribeZipResult(int result)
{
    static const struct {
        int Result;
        const char* Text;
    } texts[] = {
        {ZIP_NO_DIRECTORY, "not a ZIP archive, or its central directory is damaged or names overlapping entries"},
        {ZIP_BAD_CRC, "the extracted data does not match the entry's CRC-32 or size"},
        {ZIP_WRITE_FAILED, "writing an extracted file failed"},
        {ZIP_READ_FAILED, "reading the archive failed"},
        {ZIP_SEEK_FAILED, "seeking in the archive failed"},
        {ZIP_OPEN_FAILED, "the archive cannot be opened, or a file cannot be created (or its name is unsafe)"},
        {ZIP_NO_STORAGE, "no file storage for an entry"},
        {ZIP_NO_ENGINE, "an entry is encrypted or uses a compression method other than stored and deflated"},
        {ZIP_NO_MEMORY_NAME, "out of memory for an entry's name"},
        {ZIP_NO_MEMORY_BUFFER, "out of memory for a buffer"},
    };
    if (result >= 0)
        return "ok";
    for (size_t i = 0; i < sizeof(texts) / sizeof(texts[0]); i++)
        if (texts[i].Result == result)
            return texts[i].Text;
    return "unknown ZIP error";
}
