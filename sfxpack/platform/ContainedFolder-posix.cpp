// ContainedFolder on POSIX: each folder on the way is opened from its
// parent's descriptor without following a link, and the last few used are
// kept open.
#include "sfxpack/platform/ContainedFolder.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>

namespace {

const size_t OPEN_FOLDERS_KEPT = 4;

ContainedFolder::Kind KindOf(const struct stat& facts)
{
    return S_ISLNK(facts.st_mode)   ? ContainedFolder::LINK
           : S_ISDIR(facts.st_mode) ? ContainedFolder::FOLDER
           : S_ISREG(facts.st_mode) ? ContainedFolder::FILE
                                    : ContainedFolder::OTHER;
}

bool SamePrefix(const FolderParts& cached, const FolderParts& parts)
{
    return cached.size() <= parts.size() && std::equal(cached.begin(), cached.end(), parts.begin());
}

} // namespace

// The root's descriptor and those of the folders below it that were used
// last.
struct ContainedFolder::Native {
    int Root = -1;
    std::vector<std::pair<FolderParts, int>> Open; // the last used at the end

    ~Native()
    {
        Forget();
        if (Root >= 0)
            close(Root);
    }
    // Moving or removing a folder forgets them, as their names then lead
    // elsewhere.
    void Forget();
    // The descriptor of the folder at parts[0, count), from the root down,
    // kept in a few of the last ones used; -1 with *problem.
    int OpenFolder(const ContainedFolder& contained, const FolderParts& parts, size_t count, std::string* problem);
};

ContainedFolder::ContainedFolder() : native_(std::make_unique<Native>()) {}

ContainedFolder::~ContainedFolder() = default;

bool ContainedFolder::Open(const fs::path& root, std::string* error)
{
    root_ = Normal(root);
    native_->Root = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (native_->Root < 0) {
        *error = ErrorText(errno);
        return false;
    }
    return true;
}

void ContainedFolder::Native::Forget()
{
    for (const auto& folder : Open)
        close(folder.second);
    Open.clear();
}

int ContainedFolder::Native::OpenFolder(const ContainedFolder& contained, const FolderParts& parts, size_t count,
                                        std::string* problem)
{
    if (count == 0)
        return Root;
    FolderParts wanted = Prefix(parts, count);
    // The folder itself, or the nearest one above it, from those kept.
    size_t from = 0;
    int folder = Root;
    for (size_t i = 0; i < Open.size(); i++) {
        const FolderParts& kept = Open[i].first;
        if (kept == wanted) {
            std::rotate(Open.begin() + (ptrdiff_t)i, Open.begin() + (ptrdiff_t)i + 1, Open.end());
            return Open.back().second;
        }
        if (kept.size() > from && SamePrefix(kept, wanted)) {
            from = kept.size();
            folder = Open[i].second;
        }
    }
    bool owned = false;
    for (size_t i = from; i < count; i++) {
        const char* name = parts[i].c_str();
        int next = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            int error = errno;
            struct stat facts;
            fs::path path = contained.PathOf(Prefix(parts, i + 1));
            if (fstatat(folder, name, &facts, AT_SYMLINK_NOFOLLOW) == 0 && KindOf(facts) != FOLDER)
                *problem = InTheWayOfAFolder(path, KindOf(facts));
            else
                *problem = Utf8FromPath(path) + ": " + ErrorText(error);
        }
        if (owned)
            close(folder);
        if (next < 0)
            return -1;
        folder = next;
        owned = true;
    }
    if (Open.size() == OPEN_FOLDERS_KEPT) {
        close(Open.front().second);
        Open.erase(Open.begin());
    }
    Open.emplace_back(std::move(wanted), folder);
    return folder;
}

bool ContainedFolder::Look(const FolderParts& parts, Facts* facts, std::string* problem)
{
    struct stat found;
    if (parts.empty()) {
        fstat(native_->Root, &found);
        *facts = Facts{FOLDER, (uint64_t)found.st_dev};
        return true;
    }
    int folder = native_->OpenFolder(*this, parts, parts.size() - 1, problem);
    if (folder < 0)
        return false;
    if (fstatat(folder, parts.back().c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            *problem = Utf8FromPath(PathOf(parts)) + ": " + ErrorText(errno);
            return false;
        }
        *facts = Facts{MISSING, 0};
        return true;
    }
    *facts = Facts{KindOf(found), (uint64_t)found.st_dev};
    return true;
}

bool ContainedFolder::Room(const FolderParts& folder, Space* space)
{
    std::string problem;
    int descriptor = native_->OpenFolder(*this, folder, folder.size(), &problem);
    struct statvfs facts;
    if (descriptor < 0 || fstatvfs(descriptor, &facts) != 0)
        return false;
    space->FreeBytes = (uint64_t)facts.f_bavail * facts.f_frsize;
    // A file system that counts no files (f_files 0) has no limit on them.
    space->FreeFiles = facts.f_files ? (uint64_t)facts.f_favail : UINT64_MAX;
    space->NameBytes = facts.f_namemax ? (uint64_t)facts.f_namemax : UINT64_MAX;
    return true;
}

bool ContainedFolder::MayChange(const FolderParts& folder, std::string* problem)
{
    int descriptor = native_->OpenFolder(*this, folder, folder.size(), problem);
    if (descriptor < 0)
        return false;
    if (faccessat(descriptor, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        *problem = Utf8FromPath(PathOf(folder)) + ": cannot make files in it: " + ErrorText(errno);
        return false;
    }
    return true;
}

bool ContainedFolder::MakeFolder(const FolderParts& parts, bool isPrivate, std::string* problem)
{
    int folder = native_->OpenFolder(*this, parts, parts.size() - 1, problem);
    if (folder < 0)
        return false;
    if (mkdirat(folder, parts.back().c_str(), isPrivate ? 0700 : 0777) != 0) {
        *problem = Utf8FromPath(PathOf(parts)) + ": cannot create: " + ErrorText(errno);
        return false;
    }
    return true;
}

bool ContainedFolder::MakeFile(const FolderParts& parts, File* file, std::vector<char>* buffer,
                               std::string* problem)
{
    int folder = native_->OpenFolder(*this, parts, parts.size() - 1, problem);
    if (folder < 0)
        return false;
    int descriptor = openat(folder, parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    std::string error = descriptor < 0 ? ErrorText(errno) : std::string();
    if (descriptor < 0 || !file->Adopt(descriptor, &error, false, buffer->data(), buffer->size())) {
        *problem = Utf8FromPath(PathOf(parts)) + ": cannot create: " + error;
        return false;
    }
    return true;
}

bool ContainedFolder::CloseFile(const FolderParts& parts, File* file, bool readOnly, std::string* problem)
{
    std::string error, closeError;
    struct stat facts;
    if (readOnly && file->IsOpen() &&
        (fstat(file->Descriptor(), &facts) != 0 || fchmod(file->Descriptor(), facts.st_mode & 07555) != 0))
        error = ErrorText(errno);
    bool closed = file->Close(&closeError);
    if (!closed || !error.empty()) {
        *problem = Utf8FromPath(PathOf(parts)) + ": cannot write: " + (closed ? error : closeError);
        return false;
    }
    return true;
}

bool ContainedFolder::Move(const FolderParts& from, const FolderParts& to, std::string* problem)
{
    int source = native_->OpenFolder(*this, from, from.size() - 1, problem);
    int target = source < 0 ? -1 : native_->OpenFolder(*this, to, to.size() - 1, problem);
    if (target < 0)
        return false;
    const char* fromName = from.back().c_str();
    const char* toName = to.back().c_str();
    struct stat facts;
    bool isFolder = fstatat(source, fromName, &facts, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(facts.st_mode);
    int moved = renameat2(source, fromName, target, toName, RENAME_NOREPLACE);
    if (moved != 0 && errno == EINVAL) {
        // A file system that cannot refuse to replace: the check just
        // before is the best there is.
        moved = fstatat(target, toName, &facts, AT_SYMLINK_NOFOLLOW) == 0 ? (errno = EEXIST, -1)
                                                                          : renameat(source, fromName, target, toName);
    }
    if (moved != 0) {
        *problem = Utf8FromPath(PathOf(to)) + ": cannot rename into place: " + ErrorText(errno);
        return false;
    }
    if (isFolder)
        native_->Forget();
    return true;
}

bool ContainedFolder::Remove(const FolderParts& parts, bool isFolder, std::string* problem)
{
    int folder = native_->OpenFolder(*this, parts, parts.size() - 1, problem);
    if (folder < 0)
        return false;
    bool removed = unlinkat(folder, parts.back().c_str(), isFolder ? AT_REMOVEDIR : 0) == 0;
    int error = errno;
    if (isFolder)
        native_->Forget();
    if (!removed) {
        *problem = Utf8FromPath(PathOf(parts)) + ": cannot remove: " + ErrorText(error);
        return false;
    }
    return true;
}

void ContainedFolder::StampFolder(const FolderParts& parts, int64_t epochSeconds)
{
    std::string problem;
    int descriptor = native_->OpenFolder(*this, parts, parts.size(), &problem);
    if (descriptor < 0)
        return;
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = (time_t)epochSeconds;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    futimens(descriptor, times);
}
