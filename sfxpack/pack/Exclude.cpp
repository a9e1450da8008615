#include "sfxpack/pack/Exclude.h"

#include <algorithm>

#include "sfxpack/names/Names.h"

namespace {

const std::string ANY_FOLDERS = "**";

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

// Bytes of the UTF-8 character that begins at text[i]: '?' takes a whole one.
size_t CharacterLength(std::string_view text, size_t i)
{
    size_t length = 1;
    while (i + length < text.size() && ((unsigned char)text[i + length] & 0xC0) == 0x80)
        length++;
    return length;
}

// One name against one part of a pattern: '*' and '?'; the last '*' seen is
// the one to widen when a later character fails.
bool MatchName(std::string_view pattern, std::string_view name)
{
    size_t p = 0, n = 0;
    size_t starAt = std::string_view::npos, starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starAt = p++;
            starName = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            p++;
            n += CharacterLength(name, n);
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            p++;
            n++;
        } else if (starAt != std::string_view::npos) {
            p = starAt + 1;
            starName += CharacterLength(name, starName);
            n = starName;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        p++;
    return p == pattern.size();
}

} // namespace

bool ExcludePattern::Parse(std::string_view text, ExcludePattern* pattern, std::string* error)
{
    *pattern = ExcludePattern();
    std::string_view body = text;
    while (!body.empty() && IsSeparator(body.back())) {
        pattern->foldersOnly_ = true;
        body.remove_suffix(1);
    }
    // A separator that is left, at the start or between two names, anchors.
    bool anchored = body.find_first_of("/\\") != std::string_view::npos;
    pattern->parts_ = SplitUtf8NameParts(body);
    if (std::find(pattern->parts_.begin(), pattern->parts_.end(), "..") != pattern->parts_.end()) {
        *error = "\"" + std::string(text) + "\": a path inside the package has no \"..\"";
        return false;
    }
    if (pattern->parts_.empty()) {
        *error = "\"" + std::string(text) + "\" matches no name";
        return false;
    }
    if (!anchored)
        pattern->parts_.insert(pattern->parts_.begin(), ANY_FOLDERS);
    return true;
}

bool ExcludePattern::Matches(const std::vector<std::string>& parts, bool isFolder) const
{
    if (foldersOnly_ && !isFolder)
        return false;
    return MatchParts(0, parts, 0);
}

bool ExcludePattern::MatchParts(size_t patternPart, const std::vector<std::string>& parts, size_t part) const
{
    if (patternPart == parts_.size())
        return part == parts.size();
    if (parts_[patternPart] == ANY_FOLDERS) {
        // Last, "**" is everything inside, so at least one name; elsewhere
        // it stands for any number of folders, none included.
        if (patternPart + 1 == parts_.size())
            return part < parts.size();
        for (size_t next = part; next <= parts.size(); next++) {
            if (MatchParts(patternPart + 1, parts, next))
                return true;
        }
        return false;
    }
    return part < parts.size() && MatchName(parts_[patternPart], parts[part]) &&
           MatchParts(patternPart + 1, parts, part + 1);
}

bool ExcludeList::Add(std::string_view text, std::string* error)
{
    ExcludePattern pattern;
    if (!ExcludePattern::Parse(text, &pattern, error))
        return false;
    patterns_.push_back(std::move(pattern));
    return true;
}

bool ExcludeList::Excludes(const std::vector<std::string>& parts, bool isFolder) const
{
    for (const ExcludePattern& pattern : patterns_) {
        if (pattern.Matches(parts, isFolder))
            return true;
    }
    return false;
}

bool ExcludeList::MatchesFileOrItsFolders(const std::vector<std::string>& parts) const
{
    if (Excludes(parts, false))
        return true;
    std::vector<std::string> folder(parts.begin(), parts.end() - (parts.empty() ? 0 : 1));
    for (; !folder.empty(); folder.pop_back()) {
        if (Excludes(folder, true))
            return true;
    }
    return false;
}
