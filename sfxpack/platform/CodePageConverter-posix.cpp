#include "sfxpack/platform/CodePageConverter.h"

#include <errno.h>
#include <iconv.h>

namespace {

bool Convert(iconv_t converter, std::string_view in, std::string* out)
{
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    out->clear();
    char* input = const_cast<char*>(in.data());
    size_t inputLeft = in.size();
    char buffer[512];
    while (inputLeft > 0) {
        char* output = buffer;
        size_t outputLeft = sizeof buffer;
        size_t result = iconv(converter, &input, &inputLeft, &output, &outputLeft);
        out->append(buffer, (size_t)(output - buffer));
        if (result == (size_t)-1 && errno != E2BIG)
            return false;
        // iconv counts irreversible conversions in its result: none are wanted.
        if (result != (size_t)-1 && result > 0)
            return false;
    }
    char* output = buffer;
    size_t outputLeft = sizeof buffer;
    if (iconv(converter, nullptr, nullptr, &output, &outputLeft) == (size_t)-1)
        return false;
    out->append(buffer, (size_t)(output - buffer));
    return true;
}

} // namespace

struct CodePageConverter::Native {
    iconv_t ToCodePage = (iconv_t)-1;
    iconv_t FromCodePage = (iconv_t)-1;
    ~Native()
    {
        if (ToCodePage != (iconv_t)-1)
            iconv_close(ToCodePage);
        if (FromCodePage != (iconv_t)-1)
            iconv_close(FromCodePage);
    }
};

CodePageConverter::CodePageConverter(std::unique_ptr<Native> native) : native_(std::move(native)) {}

CodePageConverter::~CodePageConverter() = default;

std::unique_ptr<CodePageConverter> CodePageConverter::Open(int number, std::string* error)
{
    std::string name = "CP" + std::to_string(number);
    auto native = std::make_unique<Native>();
    native->ToCodePage = iconv_open(name.c_str(), "UTF-8");
    native->FromCodePage = iconv_open("UTF-8", name.c_str());
    if (native->ToCodePage == (iconv_t)-1 || native->FromCodePage == (iconv_t)-1) {
        *error = "code page " + std::to_string(number) + " is not available in iconv";
        return nullptr;
    }
    return std::unique_ptr<CodePageConverter>(new CodePageConverter(std::move(native)));
}

bool CodePageConverter::FromUtf8(std::string_view utf8, std::string* text) const
{
    return Convert(native_->ToCodePage, utf8, text);
}

bool CodePageConverter::ToUtf8(std::string_view text, std::string* utf8) const
{
    return Convert(native_->FromCodePage, text, utf8);
}
