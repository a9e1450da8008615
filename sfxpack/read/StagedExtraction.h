// Writing a package's files below a folder, all or nothing.
//
// What the folder holds where each file goes is looked at first, before
// anything is written: a file, a folder or a link in the way, a name that
// the file system there cannot hold, the free space and the free files
// where the file system counts them. The files are then written into a
// staging folder of the run's own inside it (".sfxpack-extract.PID", hidden,
// private to the user), so on the same file system (a file system mounted
// below the folder gets a staging folder of its own, at its top). Only once
// every file is written, closed and stamped are they renamed into place: a
// folder that is new with everything below it at once, a file into a
// folder that was there on its own, and never over anything: a file that
// --overwrite replaces is first renamed away, into the staging folder.
//
// A failure or an interrupt before the last rename takes everything back:
// what was renamed into place goes back, what was renamed away returns,
// and the staging folder goes with all it holds, so that the folder holds
// what it held before (its own times aside). Neither a power loss nor a
// kill that no program can catch (SIGKILL) can be taken back: the staging
// folder is left then, with the files not yet in place, and with those that
// --overwrite had renamed away in its "old" folder.
#pragma once
#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "sfxpack/platform/ContainedFolder.h"

class StagedExtraction {
public:
    StagedExtraction() = default;
    // Takes everything back unless Finish ran.
    ~StagedExtraction();
    StagedExtraction(const StagedExtraction&) = delete;
    StagedExtraction& operator=(const StagedExtraction&) = delete;

    // The folder to extract into, made with the folders above it that are
    // missing (which taking back removes again). With overwrite, a file that
    // is there already is replaced; without, it is in the way.
    bool Open(const fs::path& root, bool overwrite, std::string* error);

    // Where each file goes below the folder, and its bytes. false when
    // something is in the way, with *failedAt the file (files.size() for
    // what is no one file's: the space) and *problem.
    bool Plan(const std::vector<FolderParts>& files, const std::vector<uint64_t>& sizes, size_t* failedAt,
              std::string* problem);
    // Makes the staging folders.
    bool Begin(std::string* problem);
    // The file of Plan's files[index], made in the staging folder, and the
    // folders it needs there; *file is open for writing through a buffer of
    // this object's: one file at a time.
    bool MakeFile(size_t index, File* file, std::string* problem);
    // Closes it, read-only when asked; time is its time, for the folders
    // that are new above it.
    bool CloseFile(size_t index, File* file, bool readOnly, int64_t time, std::string* problem);
    // Renames every file into place. On a failure, or an interrupt noted
    // between two renames (InterruptNotice), puts back what it renamed and
    // returns false (with *problem, empty for an interrupt, and *failedAt).
    bool Commit(size_t* failedAt, std::string* problem);
    // After Commit: removes the files that --overwrite replaced and the
    // staging folders, and gives each new folder the newest time below it.
    void Finish();
    // Removes everything that this object made; what is renamed away and
    // could not be put back stays where it is, and so does its staging folder.
    void TakeBack();

    // The folder as given to Open, with a path below it: for messages.
    fs::path PathOf(const FolderParts& parts) const { return folder_.PathOf(parts); }

private:
    struct Staging {
        FolderParts Base;   // the folder it lies in: the root, or the top of a file system mounted below it
        FolderParts Folder; // Base and its own name, once made
        std::set<fs::path::string_type> TopNames; // the names its files take in Base, which it must not
        uint64_t Bytes = 0;
        uint64_t Files = 0;
        size_t Replaced = 0; // files renamed into its "old" folder
    };
    struct Placed {
        FolderParts Parts;   // below the root
        size_t FirstNew = 0; // the first of Parts that is not there: the one renamed into place
        bool Replaces = false;
        size_t Staging = 0;
    };
    struct Step {
        FolderParts From, To; // as done; undone from To back to From
    };
    struct MadeFolder {
        FolderParts Staged;
        FolderParts Placed; // where it goes, for a new folder; empty for a folder of the staging itself
    };

    // Where parts of a placed file lie in its staging folder.
    FolderParts Staged(const Placed& placed, size_t count) const;
    // The problem of a staged path, told by the path it goes to.
    std::string AsPlaced(const Placed& placed, std::string problem) const;
    bool Look(const FolderParts& parts, ContainedFolder::Facts* facts, std::string* problem);
    size_t StagingFor(const FolderParts& parts, size_t receiving, const std::vector<uint64_t>& devices);
    void Undo(std::string* problem);

    ContainedFolder folder_;
    bool overwrite_ = false;
    std::vector<fs::path> madeRoot_; // the root and the folders above it that Open made, outermost first
    std::vector<Staging> stagings_;
    std::vector<Placed> placed_;
    std::map<FolderParts, ContainedFolder::Facts> looked_;
    std::set<FolderParts> newFolders_, stagingFolders_; // counted for the free files
    std::vector<MadeFolder> madeFolders_; // in the staging folders, in the order made
    std::set<FolderParts> madeFolderSet_;
    std::vector<FolderParts> madeFiles_;  // in the staging folders
    std::vector<Step> steps_;
    std::map<FolderParts, int64_t> folderTimes_; // the newest file time below each new folder
    std::vector<char> writeBuffer_ = std::vector<char>(64 * 1024);
    bool finished_ = false;
};
