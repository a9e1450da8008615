// The code page of a package's names and texts, recorded by sfxpack build
// as the comment of every segment's archive: "codepage " and the number in
// decimal, nothing else ("codepage 932"). The ZIP reader reads the record
// with the directory (ZipArchive::RecordedCodePage); the stub goes by each
// archive's for the names that carry no UTF-8 form, sfxpack's readers by
// the first archive's for the whole package. A comment of any other form,
// such as another writer's, is no record.
#pragma once
#include <stddef.h>
#include <string.h>

#define CODE_PAGE_RECORD_PREFIX "codepage "

enum {
    // Code page numbers are below 65536: five digits at most.
    CODE_PAGE_RECORD_DIGITS_MAX = 5,
    CODE_PAGE_RECORD_PREFIX_LENGTH = sizeof(CODE_PAGE_RECORD_PREFIX) - 1,
    CODE_PAGE_RECORD_SIZE_MAX = CODE_PAGE_RECORD_PREFIX_LENGTH + CODE_PAGE_RECORD_DIGITS_MAX
};

// The number in a comment of exactly that form; -1 for any other text.
// Inline: the reader is its one caller in the stub.
static inline int ParseCodePageRecord(const unsigned char* comment, size_t length)
{
    if (length <= CODE_PAGE_RECORD_PREFIX_LENGTH || length > CODE_PAGE_RECORD_SIZE_MAX ||
        memcmp(comment, CODE_PAGE_RECORD_PREFIX, CODE_PAGE_RECORD_PREFIX_LENGTH) != 0)
        return -1;
    int number = 0;
    for (size_t i = CODE_PAGE_RECORD_PREFIX_LENGTH; i < length; i++) {
        unsigned digit = comment[i] - (unsigned)'0';
        if (digit > 9)
            return -1;
        number = number * 10 + (int)digit;
    }
    return number;
}
