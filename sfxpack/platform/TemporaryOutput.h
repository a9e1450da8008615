// The package is written beside its target under another name and renamed
// over the target only once it is complete, so that a failed build never
// leaves a half-written file where the package should be. The target is
// only ever a regular file: sfxpack never replaces a device, a pipe, a
// folder or a symbolic link with a package.
//
// The file is reached by its name only to make it and to rename it: it is
// cut to size, patched and written to disk through its open descriptor,
// and the rename goes through the folder's (POSIX: renameat), once the
// name is seen to lead to that same file still; the folder is written to
// disk after it. In a folder that others may write to, a link or another
// file put under the temporary name is never cut, patched or renamed into
// place. A signal that ends the build (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGPIPE) removes the temporary file first; a file past the size limit
// (SIGXFSZ) fails its write instead, as a problem of the build.
//
// The package takes the mode and owner of the file it replaces (the owner
// where the system lets it); a new one gets 0666 less the umask. Until the
// rename it is readable by its builder alone.
#pragma once
#include <stdint.h>

#include <memory>
#include <string>

#include "sfxpack/platform/File.h"

// Its two halves: TemporaryOutput-posix.cpp, TemporaryOutput-win32.cpp. A
// failure's *error says what failed, for a message about the target.
class TemporaryOutput {
public:
    explicit TemporaryOutput(const fs::path& target);
    // Unless committed, closes and removes the temporary file (when its
    // name still leads to it).
    ~TemporaryOutput();
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;

    bool Open(std::string* error);
    // Open for reading and writing.
    File* Output() { return &file_; }
    const fs::path& Path() const { return path_; }
    // Writes out the buffer and cuts the file to size bytes (a large file
    // stored after deflate gave up on it can leave deflated bytes past the
    // package's end). The file stays open at Path() until Commit.
    bool Finish(int64_t size, std::string* error);
    // Writes the file to disk, gives it its mode, and renames it over the
    // target, unless the target has become something else than a regular
    // file, or the temporary name another file, in the meantime.
    bool Commit(std::string* error);

private:
    struct Native; // the system's side: on POSIX the target's folder, open, and the mode and owner to give
    // A hidden name in the target's own folder, so that the rename stays on
    // one file system; the process id keeps two builds of one target apart.
    static fs::path PathFor(const fs::path& target);
    // Commit's own half on each system: the file to disk, then the rename.
    bool RenameIntoPlace(std::string* error);

    fs::path target_;
    fs::path path_;
    File file_;
    bool opened_ = false;
    bool committed_ = false;
    std::unique_ptr<Native> native_;
};

// Empty when path does not exist or is a regular file, which a package may
// replace; else why it must not be replaced ("is a symbolic link").
std::string RefuseToReplace(const fs::path& path);

// Whether file is a temporary output of target's, as an interrupted build
// of it may have left: ".NAME.PID.part" in the target's folder.
bool IsTemporaryOutputOf(const fs::path& file, const fs::path& target);
