// ContainedFolder on Windows: each folder on the way is opened in turn and
// held open without delete sharing, checked through its handle.
#include "sfxpack/platform/ContainedFolder.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

// A folder's handle that shares no delete access: while it is open, the
// folder cannot be renamed, removed or replaced by a junction, nor can any
// folder above it. Opened without following a reparse point.
HANDLE OpenFolderHandle(const fs::path& path, DWORD access)
{
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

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

// Nothing is kept open between two calls: each holds the folders it goes
// through (HeldFolders) for as long as it takes.
struct ContainedFolder::Native {
    // Opens each folder from the root down to parts[0, count) and keeps
    // the handles in *handles (the caller closes them).
    static bool HoldFolders(const ContainedFolder& contained, const FolderParts& parts, size_t count,
                            std::vector<HANDLE>* handles, std::string* problem);
};

ContainedFolder::ContainedFolder() : native_(std::make_unique<Native>()) {}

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
bool ContainedFolder::Native::HoldFolders(const ContainedFolder& contained, const FolderParts& parts, size_t count,
                                          std::vector<HANDLE>* handles, std::string* problem)
{
    for (size_t i = 0; i < count; i++) {
        fs::path path = contained.PathOf(Prefix(parts, i + 1));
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
    if (!Native::HoldFolders(*this, parts, parts.empty() ? 0 : parts.size() - 1, &held.Handles, problem))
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
    if (!Native::HoldFolders(*this, parts, parts.size() - 1, &held.Handles, problem))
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
    if (!Native::HoldFolders(*this, parts, parts.size() - 1, &held.Handles, problem))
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
    if (readOnly && (!Native::HoldFolders(*this, parts, parts.size() - 1, &held.Handles, problem) ||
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
    if (!Native::HoldFolders(*this, from, from.size() - 1, &held.Handles, problem) ||
        !Native::HoldFolders(*this, to, to.size() - 1, &held.Handles, problem))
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
    if (!Native::HoldFolders(*this, parts, parts.size() - 1, &held.Handles, problem))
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
    if (!Native::HoldFolders(*this, parts, parts.empty() ? 0 : parts.size() - 1, &held.Handles, &problem))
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
