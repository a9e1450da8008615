// Writing files below one folder, and never outside it, whatever the folder
// already holds: the folders on the way are entered without following a
// symbolic link (or, on Windows, any reparse point), and each file is made
// anew, never written through a link or into a file that is already there,
// unless replacing was asked for. Replacing removes the old name first, so
// that not even a hard link to a file elsewhere is written through.
#pragma once
#include <stdint.h>

#include <set>
#include <string>

#include "File.h"

class ContainedFolder {
public:
    ContainedFolder() = default;
    ~ContainedFolder();
    ContainedFolder(const ContainedFolder&) = delete;
    ContainedFolder& operator=(const ContainedFolder&) = delete;

    // root must be a folder; it is the one link that is followed, since the
    // caller named it. With replaceFiles, a file that is there already is
    // replaced; without, it is refused. A file that this object made is
    // replaced either way.
    bool Open(const fs::path& root, bool replaceFiles, std::string* error);

    // Makes the folders from the root down to folder, a path below it, that
    // are missing. On failure *problem names what is in the way.
    bool MakeFolders(const fs::path& folder, std::string* problem);

    // Makes a new file at path, below the root, and the folders it needs,
    // and opens it in *file for writing.
    bool MakeFile(const fs::path& path, File* file, std::string* problem);

    // Sets the modification time of a file that MakeFile made; false for
    // any other path.
    bool SetTime(const fs::path& path, int64_t epochSeconds);

private:
    // The parts of path below the root; false, with *problem, for a path
    // that is not below it.
    bool PartsBelowRoot(const fs::path& path, std::vector<fs::path>* parts, std::string* problem) const;
    // The same for a file: at least one part, its name.
    bool FilePartsBelowRoot(const fs::path& path, std::vector<fs::path>* parts, std::string* problem) const;

    fs::path root_;
    bool replaceFiles_ = false;
    std::set<fs::path> created_;
#ifndef _WIN32
    // A descriptor of each folder on the way, opened from the root down:
    // no name is looked up again after it has been checked.
    int OpenFolders(const std::vector<fs::path>& parts, size_t count, std::string* problem);
    int rootDescriptor_ = -1;
#endif
};
