// The ANSI code pages of Windows, one for each kind of system, and which of
// them cannot hold a name. The stub writes a package's names rightly on
// every Windows, through the wide calls where the running code page cannot
// hold them; a program that uses the ANSI calls there (an ANSI setup
// program among them) gets the name in that code page, with look-alikes or
// '?', and cannot open the file. build warns of such names.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sfxpack/names/CodePage.h"

class AnsiCodePages {
public:
    // Every ANSI code page that this machine converts; one that it cannot
    // is left out (and never named).
    AnsiCodePages();
    ~AnsiCodePages();
    AnsiCodePages(const AnsiCodePages&) = delete;
    AnsiCodePages& operator=(const AnsiCodePages&) = delete;

    // The code pages that cannot hold the UTF-8 name (taken composed too,
    // as build stores it), in number order; none for a name that every one
    // holds, such as one in ASCII.
    const std::vector<int>& Lacking(const std::string& utf8);

private:
    std::vector<std::unique_ptr<CodePage>> pages_;
    std::map<std::string, std::vector<int>> lacking_; // by name: a folder is met once per file in it
};

// The systems of those code pages, for a message: "Thai (874), Greek
// (1253) and Hebrew (1255) Windows".
std::string DescribeAnsiSystems(const std::vector<int>& codePages);
