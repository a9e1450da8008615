#include "sfxpack/read/ContainedFolder.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/statvfs.h>
#include <unistd.h>
#endif

#include <algorithm>

namespace {

const char LINK_REFUSED[] = ": is a symbolic link, which extract does not follow";
const char NOT_A_FOLDER[] = ": is in the way of a folder";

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

FolderParts Prefix(const FolderParts& parts, size_t count)
{
    return FolderParts(parts.begin(), parts.begin() + (ptrdiff_t)count);
}

} // namespace

fs::path ContainedFolder::PathOf(const FolderParts& parts) const
{
    fs::path path = root_;
    for (const fs::path& part : parts)
        path /= part;
    return path;
}

std::string ContainedFolder::InTheWayOfAFolder(const fs::path& path, Kind what)
{
    return Utf8FromPath(path) + (what == LINK ? LINK_REFUSED : NOT_A_FOLDER);
}

#ifndef _WIN32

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

ContainedFolder::~ContainedFolder()
{
    ForgetFolders();
    if (rootDescriptor_ >= 0)
        close(rootDescriptor_);
}

bool ContainedFolder::Open(const fs::path& root, std::string* error)
{
    root_ = Normal(root);
    rootDescriptor_ = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootDescriptor_ < 0) {
        *error = ErrorText(errno);
        return false;
    }
    return true;
}

void ContainedFolder::ForgetFolders()
{
    for (const auto& folder : openFolders_)
        close(folder.second);
    openFolders_.clear();
}

int ContainedFolder::OpenFolder(const FolderParts& parts, size_t count, std::string* problem)
{
    if (count == 0)
        return rootDescriptor_;
    FolderParts wanted = Prefix(parts, count);
    // The folder itself, or the nearest one above it, from those kept.
    size_t from = 0;
    int folder = rootDescriptor_;
    for (size_t i = 0; i < openFolders_.size(); i++) {
        const FolderParts& kept = openFolders_[i].first;
        if (kept == wanted) {
            std::rotate(openFolders_.begin() + (ptrdiff_t)i, openFolders_.begin() + (ptrdiff_t)i + 1,
                        openFolders_.end());
            return openFolders_.back().second;
        }
        if (kept.size() > from && SamePrefix(kept, wanted)) {
            from = kept.size();
            folder = openFolders_[i].second;
        }
    }
    bool owned = false;
    for (size_t i = from; i < count; i++) {
        const char* name = parts[i].c_str();
        int next = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            int error = errno;
            struct stat facts;
            fs::path path = PathOf(Prefix(parts, i + 1));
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
    if (openFolders_.size() == OPEN_FOLDERS_KEPT) {
        close(openFolders_.front().second);
        openFolders_.erase(openFolders_.begin());
    }
    openFolders_.emplace_back(std::move(wanted), folder);
    return folder;
}

bool ContainedFolder::Look(const FolderParts& parts, Facts* facts, std::string* problem)
{
    struct stat found;
    if (parts.empty()) {
        fstat(rootDescriptor_, &found);
        *facts = Facts{FOLDER, (uint64_t)found.st_dev};
        return true;
    }
    int folder = OpenFolder(parts, parts.size() - 1, problem);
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
    int descriptor = OpenFolder(folder, folder.size(), &problem);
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
    int descriptor = OpenFolder(folder, folder.size(), problem);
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
    int folder = OpenFolder(parts, parts.size() - 1, problem);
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
    int folder = OpenFolder(parts, parts.size() - 1, problem);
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
    int source = OpenFolder(from, from.size() - 1, problem);
    int target = source < 0 ? -1 : OpenFolder(to, to.size() - 1, problem);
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
        ForgetFolders();
    return true;
}

bool ContainedFolder::Remove(const FolderParts& parts, bool isFolder, std::string* problem)
{
    int folder = OpenFolder(parts, parts.size() - 1, problem);
    if (folder < 0)
        return false;
    bool removed = unlinkat(folder, parts.back().c_str(), isFolder ? AT_REMOVEDIR : 0) == 0;
    int error = errno;
    if (isFolder)
        ForgetFolders();
    if (!removed) {
        *problem = Utf8FromPath(PathOf(parts)) + ": cannot remove: " + ErrorText(error);
        return false;
    }
    return true;
}

void ContainedFolder::StampFolder(const FolderParts& parts, int64_t epochSeconds)
{
    std::string problem;
    int descriptor = OpenFolder(parts, parts.size(), &problem);
    if (descriptor < 0)
        return;
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = (time_t)epochSeconds;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    futimens(descriptor, times);
}

#else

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

std::string WindowsError(DWORD error)
{
    return "Windows error " + std::to_string(error);
}

} // namespace

// Nothing to close, because no folder handle outlives the call that opened it.
ContainedFolder::~ContainedFolder() = default;

bool ContainedFolder::Open(const fs::path& root, std::string* error)
{
    root_ = Normal(root);
    DWORD attributes = GetFileAttributesW(root.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *error = "not a folder";
        return false;
    }
    return true;
}

// Windows has no way to open a file by a name relative to a folder's handle
// that fits here; instead each folder on the way is opened in turn, part by
// part, checked through its handle and held open, so that no part can be
// swapped for a junction between the check and the use of the path.
bool ContainedFolder::HoldFolders(const FolderParts& parts, size_t count, std::vector<HANDLE>* handles,
                                  std::string* problem)
{
    for (size_t i = 0; i < count; i++) {
        fs::path path = PathOf(Prefix(parts, i + 1));
        HANDLE handle = OpenFolderHandle(path, FILE_READ_ATTRIBUTES);
        BY_HANDLE_FILE_INFORMATION facts;
        if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &facts)) {
            *problem = Utf8FromPath(path) + ": " + WindowsError(GetLastError());
            if (handle != INVALID_HANDLE_VALUE)
                CloseHandle(handle);
            return false;
        }
        handles->push_back(handle);
        if (facts.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            *problem = InTheWayOfAFolder(path, LINK);
            return false;
        }
        if (!(facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            *problem = InTheWayOfAFolder(path, FILE);
            return false;
        }
    }
    return true;
}

bool ContainedFolder::Look(const FolderParts& parts, Facts* facts, std::string* problem)
{
    HeldFolders held;
    if (!HoldFolders(parts, parts.empty() ? 0 : parts.size() - 1, &held.Handles, problem))
        return false;
    fs::path path = PathOf(parts);
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            *problem = Utf8FromPath(path) + ": " + WindowsError(error);
            return false;
        }
        *facts = Facts{MISSING, 0};
        return true;
    }
    Kind kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? LINK
                : (attributes & FILE_ATTRIBUTE_DIRECTORY)   ? FOLDER
                                                            : FILE;
    uint64_t volume = 0;
    HANDLE handle = kind == FOLDER ? OpenFolderHandle(path, FILE_READ_ATTRIBUTES) : INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION information;
    if (handle != INVALID_HANDLE_VALUE) {
        if (GetFileInformationByHandle(handle, &information))
            volume = information.dwVolumeSerialNumber;
        CloseHandle(handle);
    }
    *facts = Facts{kind, volume};
    return true;
}

bool ContainedFolder::Room(const FolderParts& folder, Space* space)
{
    ULARGE_INTEGER available, total, free;
    if (!GetDiskFreeSpaceExW(PathOf(folder).c_str(), &available, &total, &free))
        return false;
    space->FreeBytes = available.QuadPart;
    return true;
}

bool ContainedFolder::MayChange(const FolderParts&, std::string*)
{
    return true;
}

bool ContainedFolder::MakeFolder(const FolderParts& parts, bool isPrivate, std::string* problem)
{
    HeldFolders held;
    if (!HoldFolders(parts, parts.size() - 1, &held.Handles, problem))
        return false;
    fs::path path = PathOf(parts);
    if (!CreateDirectoryW(path.c_str(), nullptr)) {
        *problem = Utf8FromPath(path) + ": cannot create: " + WindowsError(GetLastError());
        return false;
    }
    if (isPrivate)
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN);
    return true;
}

bool ContainedFolder::MakeFile(const FolderParts& parts, File* file, std::vector<char>* buffer,
                               std::string* problem)
{
    HeldFolders held;
    if (!HoldFolders(parts, parts.size() - 1, &held.Handles, problem))
        return false;
    // A new file only, and a link that appears in its place is not followed.
    fs::path path = PathOf(parts);
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD created = GetLastError();
    int descriptor = handle == INVALID_HANDLE_VALUE ? -1 : _open_osfhandle((intptr_t)handle, _O_WRONLY | _O_BINARY);
    if (handle != INVALID_HANDLE_VALUE && descriptor < 0)
        CloseHandle(handle);
    std::string error;
    if (descriptor < 0 || !file->Adopt(descriptor, &error, false, buffer->data(), buffer->size())) {
        *problem = Utf8FromPath(path) + ": cannot create: " + (descriptor < 0 ? WindowsError(created) : error);
        return false;
    }
    return true;
}

bool ContainedFolder::CloseFile(const FolderParts& parts, File* file, bool readOnly, std::string* problem)
{
    std::string error;
    fs::path path = PathOf(parts);
    if (!file->Close(&error)) {
        *problem = Utf8FromPath(path) + ": cannot write: " + error;
        return false;
    }
    HeldFolders held;
    if (readOnly && (!HoldFolders(parts, parts.size() - 1, &held.Handles, problem) ||
                     !SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY))) {
        if (problem->empty())
            *problem = Utf8FromPath(path) + ": cannot make it read-only: " + WindowsError(GetLastError());
        return false;
    }
    return true;
}

bool ContainedFolder::Move(const FolderParts& from, const FolderParts& to, std::string* problem)
{
    HeldFolders held;
    if (!HoldFolders(from, from.size() - 1, &held.Handles, problem) ||
        !HoldFolders(to, to.size() - 1, &held.Handles, problem))
        return false;
    // Without MOVEFILE_REPLACE_EXISTING: what stands at to stays.
    if (!MoveFileExW(PathOf(from).c_str(), PathOf(to).c_str(), 0)) {
        *problem = Utf8FromPath(PathOf(to)) + ": cannot rename into place: " + WindowsError(GetLastError());
        return false;
    }
    return true;
}

bool ContainedFolder::Remove(const FolderParts& parts, bool isFolder, std::string* problem)
{
    HeldFolders held;
    if (!HoldFolders(parts, parts.size() - 1, &held.Handles, problem))
        return false;
    fs::path path = PathOf(parts);
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (!isFolder && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(path.c_str(), attributes & ~(DWORD)FILE_ATTRIBUTE_READONLY);
    // A junction in a file's place is removed as the folder link it is.
    bool asFolder = isFolder || (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
    if (!(asFolder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str()))) {
        *problem = Utf8FromPath(path) + ": cannot remove: " + WindowsError(GetLastError());
        return false;
    }
    return true;
}

void ContainedFolder::StampFolder(const FolderParts& parts, int64_t epochSeconds)
{
    HeldFolders held;
    std::string problem;
    if (!HoldFolders(parts, parts.empty() ? 0 : parts.size() - 1, &held.Handles, &problem))
        return;
    HANDLE handle = OpenFolderHandle(PathOf(parts), FILE_WRITE_ATTRIBUTES);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    // Seconds since 1970 in 100 ns steps since 1601.
    ULARGE_INTEGER value;
    value.QuadPart = (ULONGLONG)(epochSeconds + 11644473600LL) * 10000000ULL;
    FILETIME fileTime{value.LowPart, value.HighPart};
    BY_HANDLE_FILE_INFORMATION facts;
    if (GetFileInformationByHandle(handle, &facts) && !(facts.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        SetFileTime(handle, nullptr, &fileTime, &fileTime);
    CloseHandle(handle);
}

#endif
