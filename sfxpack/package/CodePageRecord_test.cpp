#include "sfxpack/package/CodePageRecord.h"

#include <gtest/gtest.h>

#include "format/RecordedCodePage.h"

namespace {

// What build writes is what the readers and the stub read back.
TEST(CodePageRecord, TheWrittenRecordReadsBack)
{
    for (int number : {437, 932, 1252, 65535}) {
        std::string comment = CodePageComment(number);
        EXPECT_EQ(ParseCodePageRecord((const unsigned char*)comment.data(), comment.size()), number);
    }
}

} // namespace
