#include "sfxpack/names/AnsiCodePages.h"

#include "sfxpack/names/Compose.h"

namespace {

// The ANSI code page of each kind of Windows, and what its users call it.
const struct {
    int Number;
    const char* System;
} ANSI_CODE_PAGES[] = {
    {874, "Thai"},         {932, "Japanese"}, {936, "Simplified Chinese"}, {949, "Korean"},
    {950, "Traditional Chinese"}, {1250, "Central European"}, {1251, "Cyrillic"}, {1252, "Western European"},
    {1253, "Greek"},       {1254, "Turkish"}, {1255, "Hebrew"},           {1256, "Arabic"},
    {1257, "Baltic"},      {1258, "Vietnamese"},
};

bool IsAscii(std::string_view text)
{
    for (char c : text) {
        if ((unsigned char)c >= 0x80)
            return false;
    }
    return true;
}

} // namespace

AnsiCodePages::AnsiCodePages()
{
    for (const auto& page : ANSI_CODE_PAGES) {
        std::string error;
        std::unique_ptr<CodePage> opened = CodePage::Open(page.Number, &error);
        if (opened)
            pages_.push_back(std::move(opened));
    }
}

AnsiCodePages::~AnsiCodePages() = default;

const std::vector<int>& AnsiCodePages::Lacking(const std::string& utf8)
{
    auto found = lacking_.find(utf8);
    if (found != lacking_.end())
        return found->second;
    std::vector<int>& lacking = lacking_[utf8];
    if (IsAscii(utf8))
        return lacking;
    std::string composed = ComposeUtf8(utf8), ansi;
    for (const auto& page : pages_) {
        if (!page->FromUtf8(utf8, &ansi) && !page->FromUtf8(composed, &ansi))
            lacking.push_back(page->Number());
    }
    return lacking;
}

std::string DescribeAnsiSystems(const std::vector<int>& codePages)
{
    std::string text;
    for (size_t i = 0; i < codePages.size(); i++) {
        for (const auto& page : ANSI_CODE_PAGES) {
            if (page.Number != codePages[i])
                continue;
            if (i > 0)
                text += i + 1 == codePages.size() ? " and " : ", ";
            text += std::string(page.System) + " (" + std::to_string(page.Number) + ")";
        }
    }
    return text + " Windows";
}
