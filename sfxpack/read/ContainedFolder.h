// Writing files below one folder, and never outside it, whatever the folder
// already holds: the folders on the way are entered without following a
// symbolic link (or, on Windows, any reparse point), and each file is made
// anew, never written through a link or into a file that is already there,
// unless replacing was asked for. Replacing removes the old name first, so
// that not even a hard link to a file elsewhere is written through.
#pragma once
#include <stdint.h>

#include <map>
#include <set>
#include <vector>
#include <string>

#include "sfxpack/platform/File.h"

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
    // and opens it in *file for writing, through a buffer of this object's:
    // one file at a time, closed before the next is made.
    bool MakeFile(const fs::path& path, File* file, std::string* problem);

    // Records the time of a file that MakeFile made, for the folders above
    // it that this object made.
    void NoteTime(const fs::path& path, int64_t epochSeconds);
    // Gives each folder that this object made the newest time noted below
    // it, opened as MakeFolders opens it (no link followed).
    void StampFolders();
    // Removes every file and then every folder that this object made.
    void RemoveMade();

private:
    // The parts of path below the root; false, with *problem, for a path
    // that is not below it.
    bool PartsBelowRoot(const fs::path& path, std::vector<fs::path>* parts, std::string* problem) const;
    // The same for a file: at least one part, its name.
    bool FilePartsBelowRoot(const fs::path& path, std::vector<fs::path>* parts, std::string* problem) const;

    fs::path root_;
    bool replaceFiles_ = false;
    std::set<fs::path::string_type> created_;     // each file made, as Normal() gives its path
    std::vector<fs::path> madeFiles_;             // in the order made
    std::vector<fs::path> madeFolders_;           // in the order made, each below the one before it or beside
    std::map<fs::path, int64_t> folderTimes_;     // newest file time below each made folder
    fs::path lastNoted_;                          // the folder that NoteTime saw last, and its time
    int64_t lastNotedTime_ = 0;
    bool mayMake_ = true;
    std::vector<char> writeBuffer_ = std::vector<char>(64 * 1024);                         // false while taking back: no folder is made again
#ifndef _WIN32
    // A descriptor of each folder on the way, opened from the root down:
    // no name is looked up again after it has been checked.
    int OpenFolders(const std::vector<fs::path>& parts, size_t count, std::string* problem);
    int rootDescriptor_ = -1;
    // The folder of the file made last, held open: the next file is most
    // often beside it (the package is in name order).
    std::vector<fs::path> lastFolderParts_;
    int lastFolder_ = -1;
#else
    // Opens each folder from the root down to folder, making the missing
    // ones, and keeps the handles in *handles (the caller closes them).
    bool HoldFolders(const fs::path& folder, std::vector<void*>* handles, std::string* problem);
#endif
};
