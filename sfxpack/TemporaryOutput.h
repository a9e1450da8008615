// The package is written beside its target under another name and renamed
// over the target only once it is complete, so that a failed build never
// leaves a half-written file where the package should be. The target is
// only ever a regular file: sfxpack never replaces a device, a pipe, a
// folder or a symbolic link with a package.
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
    const fs::path& Path() const { return path_; }
    // Closes the file and cuts it to size bytes (a large file stored after
    // deflate gave up on it can leave deflated bytes past the package's
    // end). The file stays at Path() until Commit.
    bool Finish(int64_t size, Failure* failure);
    // Renames the finished file over the target, unless the target has
    // become something else than a regular file in the meantime.
    bool Commit(Failure* failure);

private:
    fs::path target_;
    fs::path path_;
    File file_;
    bool committed_ = false;
};

// Empty when path does not exist or is a regular file, which a package may
// replace; else why it must not be replaced ("is a symbolic link").
std::string RefuseToReplace(const fs::path& path);
