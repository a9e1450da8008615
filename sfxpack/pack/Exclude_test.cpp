#include "sfxpack/pack/Exclude.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::string> Parts(const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1)
        parts.push_back(path.substr(start, slash - start));
    parts.push_back(path.substr(start));
    return parts;
}

TEST(Exclude, MatchesAsGitignoreDoesWithNamesAsWritten)
{
    struct Case {
        const char* Pattern;
        const char* Path;
        bool Folder;
        bool Excluded;
    } cases[] = {
        // No separator: a name at any depth, files and folders alike.
        {"*.pyc", "a.pyc", false, true},
        {"*.pyc", "lib/deep/a.pyc", false, true},
        {"*.pyc", "a.pyc.txt", false, false},
        {"*.pyc", "cache.pyc", true, true},
        {"Thumbs.db", "pics/Thumbs.db", false, true},
        // Letter case counts, so that one of two names that differ only in
        // case can be left out (the other then no longer clashes with it).
        {"*.pyc", "a.PYC", false, false},
        {"FAQ.html", "faq.html", false, false},
        // A trailing separator: folders only, at any depth.
        {"build/", "build", true, true},
        {"build/", "src/build", true, true},
        {"build/", "build", false, false},
        // A leading or middle separator anchors at the top; '*' stays in one name.
        {"/build", "build", true, true},
        {"/build", "src/build", true, false},
        {"doc/*.txt", "doc/a.txt", false, true},
        {"doc/*.txt", "doc/sub/a.txt", false, false},
        {"doc/*.txt", "x/doc/a.txt", false, false},
        {"src\\gen", "src/gen", true, true},
        // "**" as a part.
        {"**/cache", "cache", true, true},
        {"**/cache", "a/b/cache", true, true},
        {"logs/**", "logs/a", false, true},
        {"logs/**", "logs/a/b", false, true},
        {"logs/**", "logs", true, false},
        {"a/**/b", "a/b", false, true},
        {"a/**/b", "a/x/y/b", false, true},
        {"a/**/b", "a/x/c", false, false},
        // '?' is one character, a UTF-8 sequence too; '*' backtracks.
        {"?.txt", "\xC3\xA9.txt", false, true},
        {"?.txt", "ab.txt", false, false},
        {"a*b*c", "aXbYc", false, true},
        {"a*b*c", "abXc", false, true},
        {"a*b*c", "acb", false, false},
        {"\xC3\xA9.txt", "\xC3\x89.txt", false, false},
        // Nothing else is special.
        {"[ab].txt", "[ab].txt", false, true},
        {"[ab].txt", "a.txt", false, false},
    };
    for (const Case& c : cases) {
        ExcludePattern pattern;
        std::string error;
        ASSERT_TRUE(ExcludePattern::Parse(c.Pattern, &pattern, &error)) << c.Pattern << ": " << error;
        EXPECT_EQ(pattern.Matches(Parts(c.Path), c.Folder), c.Excluded) << c.Pattern << " against " << c.Path;
    }
}

TEST(Exclude, PatternsThatNameNothingAreRefused)
{
    for (const char* text : {"", "/", "\\\\", ".", "a/../b", ".."}) {
        ExcludePattern pattern;
        std::string error;
        EXPECT_FALSE(ExcludePattern::Parse(text, &pattern, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

} // namespace
