#include "sfxpack/package/CodePageRecord.h"

#include "format/RecordedCodePage.h"

namespace {

// By ReaderCodePage::Origin: the name for scripts, then the text for people.
const char* const ORIGIN_TEXTS[][2] = {
    {"option", "given with --codepage"},
    {"package", "recorded in the package"},
    {"default", "the default: the package records none"},
};

} // namespace

std::string CodePageComment(int number)
{
    return CODE_PAGE_RECORD_PREFIX + std::to_string(number);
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
    int number = segments.empty() ? -1 : reader.RecordedCodePage(segments.front());
    if (number >= 0)
        recorded = number;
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
    return ORIGIN_TEXTS[origin][0];
}

const char* DescribeOrigin(ReaderCodePage::Origin origin)
{
    return ORIGIN_TEXTS[origin][1];
}
