/*
 * Makes files and folders below a root by walking down from it one path part at a time and
 * refusing any folder on the way that is a link. Paths are first cut into parts by their text
 * alone; OpenFolders (POSIX) or HoldFolders (Windows) then enters or creates each folder, and
 * MakeFile creates the file exclusively in the last one. What was made is listed in madeFiles_ and
 * madeFolders_, which StampFolders and RemoveMade work through later. Open must succeed first, and
 * StampFolders belongs after the last file, since adding an entry changes a folder's time.
 */
#include "sfxpack/read/ContainedFolder.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

const char LINK_REFUSED[] = ": is a symbolic link, which extract does not follow";
const char NOT_A_FOLDER[] = ": is in the way of a folder";
const char IS_A_FOLDER[] = ": exists and is a folder";
const char EXISTS[] = ": exists (--overwrite replaces it)";

// The path with "." parts and a trailing separator gone, so that "out/"
// and "out/./a" compare as "out" and "out/a".
fs::path Normal(const fs::path& path)
{
    // Works on the text without touching the disk. "out/a/../b/" becomes "out/b/", which has no
    // filename, so the parent step gives "out/b". A bare "/" has no relative path and stays as it
    // is.
    fs::path normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path())
        normal = normal.parent_path();
    return normal;
}

// Uses only the first count parts: root "out" with parts a, b, f.txt and count 2 gives "out/a/b".
fs::path Join(const fs::path& root, const std::vector<fs::path>& parts, size_t count)
{
    fs::path path = root;
    for (size_t i = 0; i < count; i++)
        path /= parts[i];
    return path;
}

} // namespace

bool ContainedFolder::PartsBelowRoot(const fs::path& path, std::vector<fs::path>* parts, std::string* problem) const
{
    // Cleared here because the POSIX MakeFile and OpenFolders take an empty *problem to mean that
    // a failure has no text yet, and only then add the errno text.
    problem->clear();
    parts->clear();
    // With root "out", "out/a/f" gives the parts a and f. "out/../x" normalizes to "x", whose
    // relative form "../x" is refused for its "..". "out" itself gives ".", which counts as below
    // with no parts. An empty result, as between an absolute and a relative path, is refused.
    fs::path relative = Normal(path).lexically_relative(root_);
    bool below = !relative.empty();
    for (const fs::path& part : relative) {
        below = below && part != "..";
        if (part != "." && !part.empty())
            parts->push_back(part);
    }
    if (!below)
        *problem = Utf8FromPath(path) + ": not below " + Utf8FromPath(root_);
    return below;
}

bool ContainedFolder::FilePartsBelowRoot(const fs::path& path, std::vector<fs::path>* parts,
                                         std::string* problem) const
{
    if (!PartsBelowRoot(path, parts, problem))
        return false;
    // MakeFile takes the last part as the file's name and the rest as its folders, so an empty
    // list must not get through.
    if (parts->empty()) {
        *problem = Utf8FromPath(path) + ": is the folder itself";
        return false;
    }
    return true;
}

void ContainedFolder::NoteTime(const fs::path& path, int64_t epochSeconds)
{
    // Most files stand beside the one before, most often no newer.
    if (path.parent_path().native() == lastNoted_.native() && epochSeconds <= lastNotedTime_)
        return;
    // Folder and time are replaced together, since the time is valid for that folder only. After
    // 100 is noted in out/a, a 90 there returns early, while 120 goes on to raise the folders
    // above it.
    lastNoted_ = path.parent_path();
    lastNotedTime_ = epochSeconds;
    std::vector<fs::path> parts;
    std::string problem;
    if (!PartsBelowRoot(path, &parts, &problem))
        return;
    // For out/a/b/f.txt this touches out/a and out/a/b, but neither the root nor the file. Each
    // keeps the largest time seen. Folders that already existed get entries too, but StampFolders
    // looks up only those in madeFolders_.
    for (size_t i = 1; i < parts.size(); i++) {
        auto inserted = folderTimes_.emplace(Join(root_, parts, i), epochSeconds);
        if (!inserted.second && inserted.first->second < epochSeconds)
            inserted.first->second = epochSeconds;
    }
}

#ifndef _WIN32

ContainedFolder::~ContainedFolder()
{
    if (rootDescriptor_ >= 0)
        close(rootDescriptor_);
    if (lastFolder_ >= 0)
        close(lastFolder_);
}

bool ContainedFolder::Open(const fs::path& root, bool replaceFiles, std::string* error)
{
    root_ = Normal(root);
    replaceFiles_ = replaceFiles;
    // Later walks start from this descriptor and not from the root's name, so renaming or
    // replacing the root afterwards does not lead them elsewhere. O_DIRECTORY makes the open fail
    // on a plain file.
    rootDescriptor_ = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootDescriptor_ < 0) {
        *error = ErrorText(errno);
        return false;
    }
    return true;
}

int ContainedFolder::OpenFolders(const std::vector<fs::path>& parts, size_t count, std::string* problem)
{
    // A duplicate, so that the loop can close each folder as it moves on without losing
    // rootDescriptor_. With count 0 the duplicate itself is returned; the caller owns the result
    // either way.
    int folder = dup(rootDescriptor_);
    for (size_t i = 0; i < count && folder >= 0; i++) {
        const char* name = parts[i].c_str();
        // Creates without testing first and takes EEXIST as the usual answer for a folder that is
        // there. A link or a plain file gives EEXIST as well and is stopped by the openat below.
        // With mayMake_ false, a missing folder fails at that openat.
        if (mayMake_ && mkdirat(folder, name, 0777) == 0) {
            madeFolders_.push_back(Join(root_, parts, i + 1));
        } else if (mayMake_ && errno != EEXIST) {
            *problem = Utf8FromPath(Join(root_, parts, i + 1)) + ": cannot create: " + ErrorText(errno);
            close(folder);
            return -1;
        }
        int next = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // The openat has already refused the part; this look only picks the wording.
            struct stat facts;
            bool link = fstatat(folder, name, &facts, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(facts.st_mode);
            *problem = Utf8FromPath(Join(root_, parts, i + 1)) + (link ? LINK_REFUSED : NOT_A_FOLDER);
        }
        // Closed on failure too; next is then negative, which ends the loop.
        close(folder);
        folder = next;
    }
    if (folder < 0 && problem->empty())
        *problem = Utf8FromPath(root_) + ": " + ErrorText(errno);
    return folder;
}

bool ContainedFolder::MakeFolders(const fs::path& folder, std::string* problem)
{
    std::vector<fs::path> parts;
    if (!PartsBelowRoot(folder, &parts, problem))
        return false;
    int descriptor = OpenFolders(parts, parts.size(), problem);
    if (descriptor < 0)
        return false;
    close(descriptor);
    return true;
}

bool ContainedFolder::MakeFile(const fs::path& path, File* file, std::string* problem)
{
    std::vector<fs::path> parts;
    if (!FilePartsBelowRoot(path, &parts, problem))
        return false;
    std::vector<fs::path> folderParts(parts.begin(), parts.end() - 1);
    // The descriptor has to be tested as well as the parts: a file directly in the root has no
    // folder parts, which equals the initial lastFolderParts_, and a failed walk stores its parts
    // but leaves no descriptor.
    if (lastFolder_ < 0 || folderParts != lastFolderParts_) {
        if (lastFolder_ >= 0)
            close(lastFolder_);
        lastFolder_ = OpenFolders(parts, parts.size() - 1, problem);
        lastFolderParts_ = folderParts;
        if (lastFolder_ < 0)
            return false;
    }
    int folder = lastFolder_;
    const char* name = parts.back().c_str();
    // O_EXCL turns any name already there, even a dangling link, into EEXIST, so nothing existing
    // is opened.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int descriptor = openat(folder, name, flags, 0666);
    if (descriptor < 0 && errno == EEXIST) {
        struct stat facts;
        // The order matters: a folder is refused even when replacing, then a file that may not be
        // replaced, and only then is the name removed. The second open is exclusive again, so a
        // name that reappears in between makes it fail.
        if (fstatat(folder, name, &facts, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(facts.st_mode))
            *problem = Utf8FromPath(path) + IS_A_FOLDER;
        else if (!replaceFiles_ && !created_.count(Normal(path).native()))
            *problem = Utf8FromPath(path) + EXISTS;
        else if (unlinkat(folder, name, 0) == 0)
            descriptor = openat(folder, name, flags, 0666);
    }
    if (descriptor < 0 && problem->empty())
        *problem = Utf8FromPath(path) + ": cannot create: " + ErrorText(errno);
    if (descriptor < 0)
        return false;
    std::string error;
    if (!file->Adopt(descriptor, &error, false, writeBuffer_.data(), writeBuffer_.size())) {
        *problem = Utf8FromPath(path) + ": cannot create: " + error;
        return false;
    }
    // A path made twice is listed once, since only its first insertion succeeds.
    if (created_.insert(Normal(path).native()).second)
        madeFiles_.push_back(Normal(path));
    return true;
}

void ContainedFolder::StampFolders()
{
    // A folder that has gone missing since is skipped instead of being made again.
    mayMake_ = false;
    for (const fs::path& made : madeFolders_) {
        auto time = folderTimes_.find(made);
        std::vector<fs::path> parts;
        std::string problem;
        if (time == folderTimes_.end() || !PartsBelowRoot(made, &parts, &problem))
            continue;
        int descriptor = OpenFolders(parts, parts.size(), &problem);
        if (descriptor < 0)
            continue;
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = (time_t)time->second;
        times[0].tv_nsec = times[1].tv_nsec = 0;
        futimens(descriptor, times);
        close(descriptor);
    }
    mayMake_ = true;
}

void ContainedFolder::RemoveMade()
{
    mayMake_ = false;
    // This descriptor may refer to a folder about to be removed. Resetting it makes the next
    // MakeFile walk down from the root again.
    if (lastFolder_ >= 0)
        close(lastFolder_);
    lastFolder_ = -1;
    // Files first, then folders, the deepest first: each is removed from
    // its folder's descriptor, never through a name that a link could take.
    auto remove = [&](const fs::path& made, int flags) {
        std::vector<fs::path> parts;
        std::string problem;
        if (!PartsBelowRoot(made, &parts, &problem) || parts.empty())
            return;
        int folder = OpenFolders(parts, parts.size() - 1, &problem);
        if (folder < 0)
            return;
        unlinkat(folder, parts.back().c_str(), flags);
        close(folder);
    };
    for (auto made = madeFiles_.rbegin(); made != madeFiles_.rend(); ++made)
        remove(*made, 0);
    // A parent is recorded before its children, so going backwards removes out/a/b before out/a.
    // AT_REMOVEDIR fails on a folder that still holds something; the failure is ignored and the
    // folder stays.
    for (auto made = madeFolders_.rbegin(); made != madeFolders_.rend(); ++made)
        remove(*made, AT_REMOVEDIR);
    madeFiles_.clear();
    madeFolders_.clear();
    // From here on, a file at one of these paths no longer counts as made by this object.
    created_.clear();
    mayMake_ = true;
}

#else

// Nothing to close, because no folder handle outlives the call that opened it.
ContainedFolder::~ContainedFolder() = default;

bool ContainedFolder::Open(const fs::path& root, bool replaceFiles, std::string* error)
{
    root_ = Normal(root);
    replaceFiles_ = replaceFiles;
    DWORD attributes = GetFileAttributesW(root.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *error = "not a folder";
        return false;
    }
    return true;
}

namespace {

// A folder's handle that shares no delete access: while it is open, the
// folder cannot be renamed, removed or replaced by a junction, nor can any
// folder above it. Opened without following a reparse point.
HANDLE OpenFolderHandle(const fs::path& path, DWORD access)
{
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Closes the handles on every way out of the calling method, failures included.
struct HeldFolders {
    std::vector<HANDLE> Handles;
    ~HeldFolders()
    {
        for (HANDLE handle : Handles)
            CloseHandle(handle);
    }
};

} // namespace

// Windows has no way to open a file by a name relative to a folder's handle
// that fits here; instead each folder on the way is opened in turn, part by
// part, checked through its handle and held open, so that no part can be
// swapped for a junction between the check and the open of the file.
bool ContainedFolder::MakeFolders(const fs::path& folder, std::string* problem)
{
    HeldFolders held;
    return HoldFolders(folder, &held.Handles, problem);
}

bool ContainedFolder::HoldFolders(const fs::path& folder, std::vector<HANDLE>* handles, std::string* problem)
{
    std::vector<fs::path> parts;
    if (!PartsBelowRoot(folder, &parts, problem))
        return false;
    for (size_t i = 0; i < parts.size(); i++) {
        fs::path path = Join(root_, parts, i + 1);
        HANDLE handle = OpenFolderHandle(path, FILE_READ_ATTRIBUTES);
        // Creation is tried only after the open failed. The new folder is then opened and goes
        // through the same checks as one that was there.
        if (handle == INVALID_HANDLE_VALUE && mayMake_ && CreateDirectoryW(path.c_str(), nullptr)) {
            madeFolders_.push_back(path);
            handle = OpenFolderHandle(path, FILE_READ_ATTRIBUTES);
        }
        BY_HANDLE_FILE_INFORMATION facts;
        if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &facts)) {
            *problem = Utf8FromPath(path) + ": cannot create (Windows error " + std::to_string(GetLastError()) + ")";
            if (handle != INVALID_HANDLE_VALUE)
                CloseHandle(handle);
            return false;
        }
        // Handed over before the checks below, so the caller closes a refused folder's handle too.
        // The failure above happens before this and has to close its own.
        handles->push_back(handle);
        // The handle is on the reparse point itself, so these attributes describe the link and not
        // its target. This test comes before the next one because a junction carries the directory
        // attribute as well.
        if (facts.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            *problem = Utf8FromPath(path) + LINK_REFUSED;
            return false;
        }
        if (!(facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            *problem = Utf8FromPath(path) + NOT_A_FOLDER;
            return false;
        }
    }
    return true;
}

bool ContainedFolder::MakeFile(const fs::path& path, File* file, std::string* problem)
{
    std::vector<fs::path> parts;
    if (!FilePartsBelowRoot(path, &parts, problem))
        return false;
    HeldFolders held;
    // The handles stay open until this method returns, through the checks, the removal and the
    // creation below.
    if (!HoldFolders(path.parent_path(), &held.Handles, problem))
        return false;
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // A junction or a link to a folder also has the directory attribute. It is let past here
        // and, if replacing is allowed, removed by RemoveDirectoryW without touching its target.
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            *problem = Utf8FromPath(path) + IS_A_FOLDER;
            return false;
        }
        if (!replaceFiles_ && !created_.count(Normal(path).native())) {
            *problem = Utf8FromPath(path) + EXISTS;
            return false;
        }
        // A link is removed, not followed.
        bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str())
                                                               : DeleteFileW(path.c_str());
        if (!removed) {
            *problem = Utf8FromPath(path) + ": cannot replace (Windows error " + std::to_string(GetLastError()) + ")";
            return false;
        }
    }
    // A new file only, and a link that appears in its place is not followed.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // On success the descriptor owns the handle, so the handle is closed directly only when the
    // conversion failed.
    int descriptor = handle == INVALID_HANDLE_VALUE ? -1 : _open_osfhandle((intptr_t)handle, _O_WRONLY | _O_BINARY);
    if (handle != INVALID_HANDLE_VALUE && descriptor < 0)
        CloseHandle(handle);
    std::string error;
    if (descriptor < 0 || !file->Adopt(descriptor, &error, false, writeBuffer_.data(), writeBuffer_.size())) {
        *problem = Utf8FromPath(path) + ": cannot create: " +
                   (descriptor < 0 ? "Windows error " + std::to_string(GetLastError()) : error);
        return false;
    }
    if (created_.insert(Normal(path).native()).second)
        madeFiles_.push_back(Normal(path));
    return true;
}

void ContainedFolder::StampFolders()
{
    for (const fs::path& made : madeFolders_) {
        auto time = folderTimes_.find(made);
        if (time == folderTimes_.end())
            continue;
        HANDLE handle = OpenFolderHandle(made, FILE_WRITE_ATTRIBUTES);
        if (handle == INVALID_HANDLE_VALUE)
            continue;
        // Seconds since 1970 in 100 ns steps since 1601.
        ULARGE_INTEGER value;
        // The two epochs lie 11644473600 seconds apart, so a time of 0 becomes 116444736000000000.
        value.QuadPart = (ULONGLONG)(time->second + 11644473600LL) * 10000000ULL;
        FILETIME fileTime{value.LowPart, value.HighPart};
        BY_HANDLE_FILE_INFORMATION facts;
        // The attributes are read through the handle that is stamped, so a link now standing in
        // the folder's place is left alone. The null keeps the creation time.
        if (GetFileInformationByHandle(handle, &facts) && !(facts.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            SetFileTime(handle, nullptr, &fileTime, &fileTime);
        CloseHandle(handle);
    }
}

void ContainedFolder::RemoveMade()
{
    for (auto made = madeFiles_.rbegin(); made != madeFiles_.rend(); ++made)
        DeleteFileW(made->c_str());
    // RemoveDirectoryW takes only empty folders, hence files first and then the folders in reverse
    // order of making. One that still holds something else stays.
    for (auto made = madeFolders_.rbegin(); made != madeFolders_.rend(); ++made)
        RemoveDirectoryW(made->c_str());
    madeFiles_.clear();
    madeFolders_.clear();
    created_.clear();
}

#endif
