#include "sfxpack/read/CodePageRecord.h"

#include <gtest/gtest.h>

namespace {

// Only the exact form counts: any other comment, such as one that another
// writer or a person put there, leaves the package without a record.
TEST(CodePageRecord, OnlyTheExactFormIsARecord)
{
    for (int number : {437, 932, 1252}) {
        EXPECT_EQ(ParseCodePageComment(CodePageComment(number)), number);
    }
    const char* others[] = {"",           "codepage",      "codepage ",      "codepage 932 ", " codepage 932",
                            "Codepage 932", "codepage 0x3A4", "codepage -932", "codepage 123456",
                            "codepage 932\n", "fixture comment"};
    for (const char* comment : others) {
        EXPECT_EQ(ParseCodePageComment(comment), std::nullopt) << '"' << comment << '"';
    }
}

} // namespace
