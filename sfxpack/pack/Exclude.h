// --exclude: patterns in the manner of .gitignore, matched against a file's
// or a folder's path inside the package (its folders and name as the stub
// lays them out below the working directory; the source root is no part of
// it):
//   *      any run of characters within one name; ?  one character
//   **     as a whole part: "**/x" is x in any folder, "a/**" everything
//          inside a, "a/**/b" b in a or in any folder below it
//   /      or \: both separate folders. A pattern with a separator at its
//          start or in its middle is anchored at the top of the package
//          ("/x" is x at the top only, "doc/*.txt" in doc only); one
//          without matches a name at any depth ("*.pyc").
//   x/     a trailing separator matches folders only
// Names match as they are written, letter case included, so that one of
// two names that Windows would take for one file can be left out (the
// build refuses a pair that is still there). No other character is special
// ('[', '!' and '#' are plain; Windows names cannot hold '*' or '?', so
// nothing needs escaping).
// A folder that matches is left out with everything in it.
#pragma once
#include <string>
#include <string_view>
#include <vector>

class ExcludePattern {
public:
    // false, with *error, for a pattern that names nothing ("", "/", "..").
    static bool Parse(std::string_view text, ExcludePattern* pattern, std::string* error);

    // parts: the path inside the package, one name per part (UTF-8).
    bool Matches(const std::vector<std::string>& parts, bool isFolder) const;

private:
    bool MatchParts(size_t patternPart, const std::vector<std::string>& parts, size_t part) const;

    std::vector<std::string> parts_; // "**" kept as a part of its own
    bool foldersOnly_ = false;
};

class ExcludeList {
public:
    bool Add(std::string_view text, std::string* error);
    bool Excludes(const std::vector<std::string>& parts, bool isFolder) const;
    // Whether a pattern matches the file at parts or one of the folders
    // that hold it: a folder that matches takes everything in it, which is
    // how --include reads its patterns (its walk enters every folder).
    bool MatchesFileOrItsFolders(const std::vector<std::string>& parts) const;
    bool Empty() const { return patterns_.empty(); }

private:
    std::vector<ExcludePattern> patterns_;
};
