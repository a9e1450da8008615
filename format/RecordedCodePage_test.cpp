/*
 * Feeds ParseCodePageRecord two tables of comments: records with the number each must give, and
 * near misses that must all give -1.
 */
#include "format/RecordedCodePage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Only the exact form counts: any other comment, such as one that another
// writer or a person put there, leaves the archive without a record.
TEST(RecordedCodePage, OnlyTheExactFormIsARecord)
{
    // Leading zeros are accepted while the digits number five at most, so 00932 reads as 932.
    const std::pair<std::string, int> records[] = {
        {"codepage 437", 437}, {"codepage 932", 932}, {"codepage 1252", 1252}, {"codepage 65001", 65001},
        {"codepage 0", 0},     {"codepage 00932", 932}};
    for (const auto& record : records) {
        EXPECT_EQ(ParseCodePageRecord((const unsigned char*)record.first.data(), record.first.size()), record.second) << record.first;
    }
    // The literal with the zero byte is split because \032 would be read as one octal escape, and
    // its explicit length of 12 carries the text past that zero. 123456 fails on length alone: 15
    // characters against a limit of 14.
    const std::string others[] = {"",
                                  "codepage",
                                  "codepage ",
                                  "codepage 932 ",
                                  " codepage 932",
                                  "Codepage 932",
                                  "codepage 0x3A4",
                                  "codepage -932",
                                  "codepage 123456",
                                  "codepage 932\n",
                                  std::string("codepage 9\0" "32", 12),
                                  "fixture comment"};
    for (const std::string& comment : others) {
        EXPECT_EQ(ParseCodePageRecord((const unsigned char*)comment.data(), comment.size()), -1) << '"' << comment << '"';
    }
}

} // namespace
