#include "format/Manifest.h"

namespace {

const char ELEMENT[] = "requestedExecutionLevel";

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':';
}

// Where the value of the element's level attribute lies, between its quotes.
bool FindLevel(const std::string& manifest, size_t* start, size_t* length)
{
    for (size_t at = manifest.find(ELEMENT); at != std::string::npos; at = manifest.find(ELEMENT, at + 1)) {
        // The element's name, after "<" or a namespace prefix's ":".
        size_t nameEnd = at + sizeof ELEMENT - 1;
        if (at == 0 || (manifest[at - 1] != '<' && manifest[at - 1] != ':') ||
            (nameEnd < manifest.size() && IsNameCharacter(manifest[nameEnd])))
            continue;
        size_t tagEnd = manifest.find('>', nameEnd);
        if (tagEnd == std::string::npos)
            return false;
        for (size_t i = nameEnd; i < tagEnd;) {
            while (i < tagEnd && IsBlank(manifest[i]))
                i++;
            size_t name = i;
            while (i < tagEnd && IsNameCharacter(manifest[i]))
                i++;
            std::string attribute = manifest.substr(name, i - name);
            while (i < tagEnd && IsBlank(manifest[i]))
                i++;
            if (attribute.empty() || i >= tagEnd || manifest[i] != '=')
                break;
            i++;
            while (i < tagEnd && IsBlank(manifest[i]))
                i++;
            if (i >= tagEnd || (manifest[i] != '"' && manifest[i] != '\''))
                break;
            size_t close = manifest.find(manifest[i], i + 1);
            if (close == std::string::npos || close > tagEnd)
                break;
            if (attribute == "level") {
                *start = i + 1;
                *length = close - i - 1;
                return true;
            }
            i = close + 1;
        }
    }
    return false;
}

} // namespace

std::string ExecutionLevel(const std::string& manifest)
{
    size_t start = 0, length = 0;
    return FindLevel(manifest, &start, &length) ? manifest.substr(start, length) : std::string();
}

bool SetExecutionLevel(std::string* manifest, const std::string& level)
{
    size_t start = 0, length = 0;
    if (!FindLevel(*manifest, &start, &length))
        return false;
    manifest->replace(start, length, level);
    return true;
}
