#include "sfxpack/read/CodePageRecord.h"

namespace {

const char COMMENT_PREFIX[] = "codepage ";
// Code page numbers are below 65536: five digits at most.
const size_t NUMBER_DIGITS_MAX = 5;

// By ReaderCodePage::Origin: the name for scripts, then the text for people.
const char* const ORIGIN_TEXTS[][2] = {
    {"option", "given with --codepage"},
    {"package", "recorded in the package"},
    {"default", "the default: the package records none"},
};

} // namespace

std::string CodePageComment(int number)
{
    return COMMENT_PREFIX + std::to_string(number);
}

std::optional<int> ParseCodePageComment(std::string_view comment)
{
    const std::string_view prefix(COMMENT_PREFIX);
    if (comment.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    std::string_view digits = comment.substr(prefix.size());
    if (digits.empty() || digits.size() > NUMBER_DIGITS_MAX)
        return std::nullopt;
    int number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + (c - '0');
    }
    return number;
}

bool OpenCodePageOption(const std::optional<int>& option, ReaderCodePage* codePage, Failure* failure)
{
    if (!option)
        return true;
    std::string error;
    codePage->Page = CodePage::Open(*option, &error);
    if (!codePage->Page) {
        *failure = BadUsage("--codepage", error);
        return false;
    }
    codePage->From = ReaderCodePage::FROM_OPTION;
    return true;
}

bool OpenPackageCodePage(PackageReader& reader, const std::vector<PackageSegment>& segments,
                         ReaderCodePage* codePage, Failure* failure)
{
    if (codePage->Page)
        return true;
    std::optional<int> recorded;
    if (!segments.empty())
        recorded = ParseCodePageComment(reader.ArchiveComment(segments.front()));
    std::string error;
    codePage->Page = CodePage::Open(recorded ? *recorded : (int)DEFAULT_CODE_PAGE, &error);
    if (!codePage->Page) {
        std::string what = recorded ? "the package records code page " + std::to_string(*recorded) + ", but "
                                    : std::string();
        *failure = BadInput(reader.DisplayName(), what + error + "; give --codepage");
        return false;
    }
    codePage->From = recorded ? ReaderCodePage::FROM_PACKAGE : ReaderCodePage::FROM_DEFAULT;
    return true;
}

const char* OriginName(ReaderCodePage::Origin origin)
{
    // The enum value is the row index, so ORIGIN_TEXTS must keep the order of Origin.
    return ORIGIN_TEXTS[origin][0];
}

const char* DescribeOrigin(ReaderCodePage::Origin origin)
{
    return ORIGIN_TEXTS[origin][1];
}
