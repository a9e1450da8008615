// Where build writes the package: beside the output under a temporary name,
// renamed over it once the package is complete (TemporaryOutput.h); or, for
// standard output (-o -), into a file of its own that nobody can name,
// copied to standard output once complete, as the package is patched after
// its segments are written, which a pipe cannot take.
#pragma once
#include <stdint.h>

#include <memory>
#include <string>

#include "format/PeResource.h"
#include "sfxpack/Failure.h"
#include "sfxpack/platform/File.h"
#include "sfxpack/platform/TemporaryOutput.h"

class PackageOutput {
public:
    // output: -o's file, unless toStandardOutput.
    PackageOutput(const fs::path& output, bool toStandardOutput);
    PackageOutput(const PackageOutput&) = delete;
    PackageOutput& operator=(const PackageOutput&) = delete;

    // For messages: the output's name, or "standard output".
    const std::string& Name() const { return name_; }
    bool Open(Failure* failure);
    // Open for reading and writing.
    File* Output() { return temporary_ ? temporary_->Output() : &anonymous_; }
    // Cuts the package to size, writes the PE header's checksum (it covers
    // every byte, so it comes last) and puts the package in place.
    bool Complete(int64_t size, const PeLayout& layout, Failure* failure);

private:
    std::string name_;
    std::unique_ptr<TemporaryOutput> temporary_; // none for standard output
    File anonymous_;
};
