// The code page that build used, recorded in the package, so that list,
// test and extract read packages of ours without --codepage.
//
// The record is the comment of every segment's archive, "codepage 932"
// (its form in RecordedCodePage.h, ZipWriter.h draws the archive); the
// readers take it from the first segment's archive. --codepage on a reader
// wins over the record, for packages of other writers; a package without
// the record is read in code page 1252, as before there was one.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sfxpack/names/CodePage.h"
#include "sfxpack/Failure.h"
#include "sfxpack/package/PackageReader.h"

std::string CodePageComment(int number);

// The code page a reader goes by, and where it came from.
struct ReaderCodePage {
    enum Origin { FROM_OPTION, FROM_PACKAGE, FROM_DEFAULT };
    std::unique_ptr<CodePage> Page;
    Origin From = FROM_DEFAULT;
};

// --codepage, when given; opened before the package is read, so that a
// number that names no usable code page is bad usage.
bool OpenCodePageOption(const std::optional<int>& option, ReaderCodePage* codePage, Failure* failure);
// Unless the option gave one: the code page the package records, else the
// default.
bool OpenPackageCodePage(PackageReader& reader, const std::vector<PackageSegment>& segments,
                         ReaderCodePage* codePage, Failure* failure);

// "option", "package" or "default", for scripts.
const char* OriginName(ReaderCodePage::Origin origin);
// The same for people: "recorded in the package", ...
const char* DescribeOrigin(ReaderCodePage::Origin origin);
