// The file operations of extract, below one folder and never outside it,
// whatever the folder already holds. Every path is a list of parts below
// the root; the folders on the way are entered without following a
// symbolic link (or, on Windows, any reparse point): on Linux each from its
// parent's descriptor, on Windows each opened in turn and held open without
// delete sharing, so that none can be swapped for a junction meanwhile.
// Files are made anew, never opened where something stands, and names are
// moved without ever replacing what stands at the other end.
#pragma once
#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sfxpack/platform/File.h"

using FolderParts = std::vector<fs::path>;

class ContainedFolder {
public:
    enum Kind { MISSING, FOLDER, FILE, LINK, OTHER };
    struct Facts {
        Kind What = MISSING;
        uint64_t Device = 0; // of a folder: its file system (Windows: its volume)
    };
    struct Space {
        uint64_t FreeBytes = UINT64_MAX; // for this process
        uint64_t FreeFiles = UINT64_MAX; // where the file system counts them
        uint64_t NameBytes = UINT64_MAX; // the longest name it takes
    };

    ContainedFolder();
    ~ContainedFolder();
    ContainedFolder(const ContainedFolder&) = delete;
    ContainedFolder& operator=(const ContainedFolder&) = delete;

    // root must be a folder; it is the one link that is followed, since the
    // caller named it.
    bool Open(const fs::path& root, std::string* error);
    const fs::path& Root() const { return root_; }
    // root/parts, for messages.
    fs::path PathOf(const FolderParts& parts) const;

    // What stands at parts, the folders on the way being real folders;
    // false, with *problem, where one is not.
    bool Look(const FolderParts& parts, Facts* facts, std::string* problem);
    // The room in the folder at parts; false when the system does not say.
    bool Room(const FolderParts& folder, Space* space);
    // Whether this process may make and rename names in the folder at
    // parts; false with *problem (Windows leaves that to the calls).
    bool MayChange(const FolderParts& folder, std::string* problem);

    // "PATH: is a symbolic link, which extract does not follow" or "PATH: is
    // in the way of a folder", for what (LINK, FILE or OTHER) at a folder's
    // place.
    static std::string InTheWayOfAFolder(const fs::path& path, Kind what);

    // A new folder at parts, in a folder that is there; private: for the
    // user alone (on Windows: hidden), else as the umask leaves it.
    bool MakeFolder(const FolderParts& parts, bool isPrivate, std::string* problem);
    // A new file at parts, in a folder that is there, open in *file for
    // writing through buffer (which must outlive the file's Close).
    bool MakeFile(const FolderParts& parts, File* file, std::vector<char>* buffer, std::string* problem);
    // Closes a file that MakeFile made, read-only when asked (no one's
    // write permission; on Windows the read-only attribute).
    bool CloseFile(const FolderParts& parts, File* file, bool readOnly, std::string* problem);
    // Moves what stands at from to to, in the same file system, unless
    // something stands at to already.
    bool Move(const FolderParts& from, const FolderParts& to, std::string* problem);
    // Removes a file (read-only too) or an empty folder.
    bool Remove(const FolderParts& parts, bool isFolder, std::string* problem);
    // Gives a folder a time, opened as every folder is (no link followed).
    void StampFolder(const FolderParts& parts, int64_t epochSeconds);

private:
    // The path with "." parts and a trailing separator gone, so that "out/"
    // and "out/./a" compare as "out" and "out/a".
    static fs::path Normal(const fs::path& path);
    static FolderParts Prefix(const FolderParts& parts, size_t count);

    // The system's side (ContainedFolder-posix.cpp, ContainedFolder-win32.cpp).
    struct Native;
    fs::path root_;
    std::unique_ptr<Native> native_;
};
