// The package is written beside its target under another name and renamed
// over the target only once it is complete, so that a failed build never
// leaves a half-written file where the package should be.
#pragma once
#include <stdint.h>

#include "Failure.h"
#include "File.h"

class TemporaryOutput {
public:
    explicit TemporaryOutput(const fs::path& target);
    // Unless committed, closes and removes the temporary file.
    ~TemporaryOutput();
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;

    bool Open(Failure* failure);
    File* Output() { return &file_; }
    // Closes the file, cuts it to size bytes (a large file stored after
    // deflate gave up on it can leave deflated bytes past the package's
    // end) and renames it over the target.
    bool Commit(int64_t size, Failure* failure);

private:
    fs::path target_;
    fs::path path_;
    File file_;
    bool committed_ = false;
};
