#include "sfxpack/read/StagedExtraction.h"

#include <errno.h>

#include <algorithm>
#include <system_error>

#include "sfxpack/platform/Interrupts.h"

namespace {

const char STAGING_PREFIX[] = ".sfxpack-extract.";
const char STAGED_FILES[] = "new";
const char REPLACED_FILES[] = "old";

FolderParts Prefix(const FolderParts& parts, size_t count)
{
    return FolderParts(parts.begin(), parts.begin() + (ptrdiff_t)count);
}

FolderParts Joined(FolderParts parts, const fs::path& more)
{
    parts.push_back(more);
    return parts;
}

// A name as Windows compares names, for the names a staging folder must
// not take: letters A to Z in either case.
fs::path::string_type Folded(const fs::path& name)
{
    fs::path::string_type text = name.native();
    for (auto& c : text)
        if (c >= 'a' && c <= 'z')
            c = (fs::path::value_type)(c - 'a' + 'A');
    return text;
}

std::string NoSpace(const std::string& what)
{
    return what + ": " + ErrorText(ENOSPC);
}

} // namespace

StagedExtraction::~StagedExtraction()
{
    if (!finished_)
        TakeBack();
}

bool StagedExtraction::Open(const fs::path& root, bool overwrite, std::string* error)
{
    overwrite_ = overwrite;
    std::error_code fsError;
    fs::path normal = root.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path())
        normal = normal.parent_path();
    for (fs::path missing = normal; !missing.empty() && !fs::exists(fs::symlink_status(missing, fsError));
         missing = missing.parent_path()) {
        madeRoot_.insert(madeRoot_.begin(), missing);
        if (missing == missing.parent_path())
            break;
    }
    fs::create_directories(root, fsError);
    if (fsError || !fs::is_directory(root)) {
        *error = "cannot create the folder" + (fsError ? ": " + fsError.message() : "");
        return false;
    }
    std::string openError;
    if (!folder_.Open(root, &openError)) {
        *error = "cannot open the folder: " + openError;
        return false;
    }
    return true;
}

bool StagedExtraction::Look(const FolderParts& parts, ContainedFolder::Facts* facts, std::string* problem)
{
    auto known = looked_.find(parts);
    if (known != looked_.end()) {
        *facts = known->second;
        return true;
    }
    if (!folder_.Look(parts, facts, problem))
        return false;
    looked_.emplace(parts, *facts);
    return true;
}

// A file whose place is received by a folder on the root's file system
// goes through the root's staging folder; one below a file system mounted
// inside the root, through a staging folder at that file system's top, so
// that every rename stays within one file system.
size_t StagedExtraction::StagingFor(const FolderParts& parts, size_t receiving, const std::vector<uint64_t>& devices)
{
    size_t base = receiving;
    while (base > 0 && devices[base - 1] == devices[receiving])
        base--;
    FolderParts baseParts = Prefix(parts, base);
    for (size_t i = 0; i < stagings_.size(); i++) {
        if (stagings_[i].Base == baseParts)
            return i;
    }
    Staging staging;
    staging.Base = baseParts;
    stagings_.push_back(std::move(staging));
    stagingFolders_.insert(baseParts);
    return stagings_.size() - 1;
}

bool StagedExtraction::Plan(const std::vector<FolderParts>& files, const std::vector<uint64_t>& sizes,
                            size_t* failedAt, std::string* problem)
{
    ContainedFolder::Facts rootFacts;
    if (!Look({}, &rootFacts, problem)) {
        *failedAt = files.size();
        return false;
    }
    std::map<size_t, ContainedFolder::Space> rooms;
    std::set<FolderParts> changed; // the folders that get a new name, checked once each
    for (size_t i = 0; i < files.size(); i++) {
        *failedAt = i;
        Placed placed;
        placed.Parts = files[i];
        const FolderParts& parts = placed.Parts;
        size_t n = parts.size();
        // devices[j]: the file system of the folder parts[0, j).
        std::vector<uint64_t> devices{rootFacts.Device};
        size_t k = 0;
        for (; k < n; k++) {
            FolderParts here = Prefix(parts, k + 1);
            ContainedFolder::Facts facts;
            if (!Look(here, &facts, problem))
                return false;
            if (facts.What == ContainedFolder::MISSING)
                break;
            std::string shown = Utf8FromPath(folder_.PathOf(here));
            if (k + 1 < n) {
                if (facts.What != ContainedFolder::FOLDER) {
                    *problem = ContainedFolder::InTheWayOfAFolder(folder_.PathOf(here), facts.What);
                    return false;
                }
                devices.push_back(facts.Device);
            } else if (facts.What == ContainedFolder::FOLDER) {
                *problem = shown + ": exists and is a folder";
                return false;
            } else if (!overwrite_) {
                *problem = shown + ": exists (--overwrite replaces it)";
                return false;
            } else {
                placed.Replaces = true;
            }
        }
        placed.FirstNew = std::min(k, n - 1);
        placed.Staging = StagingFor(parts, placed.FirstNew, devices);
        Staging& staging = stagings_[placed.Staging];
        // The folder that receives the new name, and the one of the staging
        // folder.
        for (const FolderParts& folder : {Prefix(parts, placed.FirstNew), staging.Base}) {
            if (changed.insert(folder).second && !folder_.MayChange(folder, problem))
                return false;
        }
        staging.TopNames.insert(Folded(parts[staging.Base.size()]));
        staging.Bytes += sizes[i];
        staging.Files++;
        // The folders it needs: new ones, and in the staging folder those
        // that stand for folders that are there.
        for (size_t j = staging.Base.size(); j + 1 < n; j++)
            (j < placed.FirstNew ? stagingFolders_ : newFolders_).insert(Prefix(parts, j + 1));
        auto room = rooms.find(placed.Staging);
        if (room == rooms.end()) {
            ContainedFolder::Space space;
            folder_.Room(staging.Base, &space);
            room = rooms.emplace(placed.Staging, space).first;
        }
        for (size_t j = placed.FirstNew; j < n; j++) {
            uint64_t length = parts[j].native().size();
            if (length > room->second.NameBytes) {
                *problem = Utf8FromPath(folder_.PathOf(Prefix(parts, j + 1))) + ": the name is " +
                           std::to_string(length) + " bytes, and its file system takes at most " +
                           std::to_string(room->second.NameBytes);
                return false;
            }
        }
        placed_.push_back(std::move(placed));
    }
    *failedAt = files.size();
    for (size_t s = 0; s < stagings_.size(); s++) {
        const Staging& staging = stagings_[s];
        const ContainedFolder::Space& room = rooms[s];
        std::string where = Utf8FromPath(folder_.PathOf(staging.Base));
        if (staging.Bytes > room.FreeBytes) {
            *problem = NoSpace(where + ": the package's files take " + std::to_string(staging.Bytes) +
                               " bytes, and its file system has " + std::to_string(room.FreeBytes) + " free");
            return false;
        }
        // Files, the new folders and those of the staging folder itself.
        uint64_t entries = staging.Files + newFolders_.size() + stagingFolders_.size() + 3;
        if (entries > room.FreeFiles) {
            *problem = NoSpace(where + ": the package's files and folders take " + std::to_string(entries) +
                               " entries, and its file system has room for " + std::to_string(room.FreeFiles));
            return false;
        }
    }
    return true;
}

bool StagedExtraction::Begin(std::string* problem)
{
    for (Staging& staging : stagings_) {
        // The process's id, and a number after it where a name is taken.
        for (int attempt = 0; staging.Folder.empty(); attempt++) {
            std::string name = STAGING_PREFIX + std::to_string(ProcessId()) + (attempt ? "." + std::to_string(attempt) : "");
            FolderParts folder = Joined(staging.Base, PathFromUtf8(name));
            ContainedFolder::Facts facts;
            if (staging.TopNames.count(Folded(folder.back())) ||
                (folder_.Look(folder, &facts, problem) && facts.What != ContainedFolder::MISSING))
                continue;
            if (!folder_.MakeFolder(folder, true, problem))
                return false;
            staging.Folder = folder;
            madeFolders_.push_back(MadeFolder{folder, {}});
        }
        for (const char* part : {STAGED_FILES, REPLACED_FILES}) {
            FolderParts folder = Joined(staging.Folder, part);
            if (!folder_.MakeFolder(folder, true, problem))
                return false;
            madeFolders_.push_back(MadeFolder{folder, {}});
        }
    }
    return true;
}

FolderParts StagedExtraction::Staged(const Placed& placed, size_t count) const
{
    const Staging& staging = stagings_[placed.Staging];
    FolderParts staged = Joined(staging.Folder, STAGED_FILES);
    staged.insert(staged.end(), placed.Parts.begin() + (ptrdiff_t)staging.Base.size(),
                  placed.Parts.begin() + (ptrdiff_t)count);
    return staged;
}

std::string StagedExtraction::AsPlaced(const Placed& placed, std::string problem) const
{
    std::string staged = Utf8FromPath(folder_.PathOf(Staged(placed, placed.Parts.size())));
    if (problem.compare(0, staged.size(), staged) == 0)
        problem.replace(0, staged.size(), Utf8FromPath(folder_.PathOf(placed.Parts)));
    return problem;
}

bool StagedExtraction::MakeFile(size_t index, File* file, std::string* problem)
{
    const Placed& placed = placed_[index];
    size_t n = placed.Parts.size();
    for (size_t j = stagings_[placed.Staging].Base.size(); j + 1 < n; j++) {
        FolderParts staged = Staged(placed, j + 1);
        if (madeFolderSet_.count(staged))
            continue;
        bool isNew = j >= placed.FirstNew;
        if (!folder_.MakeFolder(staged, !isNew, problem))
            return false;
        madeFolderSet_.insert(staged);
        madeFolders_.push_back(MadeFolder{staged, isNew ? Prefix(placed.Parts, j + 1) : FolderParts()});
    }
    FolderParts staged = Staged(placed, n);
    if (!folder_.MakeFile(staged, file, &writeBuffer_, problem)) {
        *problem = AsPlaced(placed, *problem);
        return false;
    }
    madeFiles_.push_back(staged);
    return true;
}

bool StagedExtraction::CloseFile(size_t index, File* file, bool readOnly, int64_t time, std::string* problem)
{
    const Placed& placed = placed_[index];
    if (!folder_.CloseFile(Staged(placed, placed.Parts.size()), file, readOnly, problem)) {
        *problem = AsPlaced(placed, *problem);
        return false;
    }
    for (size_t j = placed.FirstNew + 1; j < placed.Parts.size(); j++) {
        auto inserted = folderTimes_.emplace(Prefix(placed.Parts, j), time);
        if (!inserted.second && inserted.first->second < time)
            inserted.first->second = time;
    }
    return true;
}

bool StagedExtraction::Commit(size_t* failedAt, std::string* problem)
{
    std::set<FolderParts> placedRoots;
    for (size_t i = 0; i < placed_.size(); i++) {
        *failedAt = i;
        Placed& placed = placed_[i];
        FolderParts root = Prefix(placed.Parts, placed.FirstNew + 1);
        if (!placedRoots.insert(root).second)
            continue;
        // Checked before each rename, so that an interrupt is taken back
        // wherever it comes.
        if (InterruptNotice::Noticed()) {
            problem->clear();
            Undo(problem);
            return false;
        }
        if (placed.Replaces) {
            Staging& staging = stagings_[placed.Staging];
            FolderParts away = Joined(Joined(staging.Folder, REPLACED_FILES), std::to_string(staging.Replaced));
            if (!folder_.Move(placed.Parts, away, problem)) {
                Undo(problem);
                return false;
            }
            staging.Replaced++;
            steps_.push_back(Step{placed.Parts, away});
        }
        if (!folder_.Move(Staged(placed, placed.FirstNew + 1), root, problem)) {
            Undo(problem);
            return false;
        }
        steps_.push_back(Step{Staged(placed, placed.FirstNew + 1), root});
    }
    return true;
}

// Every rename undone, the last first; what cannot be put back is named.
void StagedExtraction::Undo(std::string* problem)
{
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
        std::string failed;
        if (!folder_.Move(step->To, step->From, &failed))
            *problem += (problem->empty() ? "" : "; ") + std::string("could not put back ") +
                        Utf8FromPath(folder_.PathOf(step->To)) + " (" + failed + ")";
    }
    steps_.clear();
}

void StagedExtraction::Finish()
{
    std::string ignored;
    for (const Staging& staging : stagings_) {
        for (size_t n = 0; n < staging.Replaced; n++)
            folder_.Remove(Joined(Joined(staging.Folder, REPLACED_FILES), std::to_string(n)), false, &ignored);
    }
    // The folders of the staging folders, the deepest first; the new ones
    // are in place now.
    for (auto made = madeFolders_.rbegin(); made != madeFolders_.rend(); ++made) {
        if (made->Placed.empty())
            folder_.Remove(made->Staged, true, &ignored);
    }
    for (const MadeFolder& made : madeFolders_) {
        auto time = folderTimes_.find(made.Placed);
        if (!made.Placed.empty() && time != folderTimes_.end())
            folder_.StampFolder(made.Placed, time->second);
    }
    finished_ = true;
}

void StagedExtraction::TakeBack()
{
    std::string ignored;
    Undo(&ignored);
    for (auto made = madeFiles_.rbegin(); made != madeFiles_.rend(); ++made)
        folder_.Remove(*made, false, &ignored);
    for (auto made = madeFolders_.rbegin(); made != madeFolders_.rend(); ++made)
        folder_.Remove(made->Staged, true, &ignored);
    madeFiles_.clear();
    madeFolders_.clear();
    madeFolderSet_.clear();
    std::error_code fsError;
    for (auto made = madeRoot_.rbegin(); made != madeRoot_.rend(); ++made)
        fs::remove(*made, fsError); // only when empty
    madeRoot_.clear();
    finished_ = true;
}
