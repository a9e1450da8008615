/*
 * Reduces a path to name parts below a fixed root by text alone, then creates the folders and
 * files they name, in one version for POSIX and one for Windows. Open must succeed first, since it
 * sets the root that paths are measured against. MakeFile creates the file exclusively, hands its
 * descriptor to the caller's File and records the path in created_, which later lets SetTime touch
 * that file and MakeFile replace it. The POSIX half walks by descriptors, the Windows half by full
 * paths whose attributes it tests.
 */
#include "ContainedFolder.h"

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
    // lexically_normal works on the text only and keeps a trailing separator: "out/./a/" becomes
    // "out/a/", whose file name is empty, so parent_path cuts it to "out/a". The root "/" has no
    // relative path and stays whole.
    fs::path normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path())
        normal = normal.parent_path();
    return normal;
}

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
    problem->clear();
    parts->clear();
    // With the root "out", "out/a/../b" gives the one part "b", while "out/../x" gives "../x" and
    // is refused. The root itself gives ".", which leaves parts empty and still counts as below.
    // An empty result means that no relative path exists.
    fs::path relative = Normal(path).lexically_relative(root_);
    bool below = !relative.empty();
    for (const fs::path& part : relative) {
        below = below && part != "..";
        if (part != "." && !part.empty())
            parts->push_back(part);
    }
    // parts may hold ".." entries at this point, so callers must not use it after false.
    if (!below)
        *problem = Utf8FromPath(path) + ": not below " + Utf8FromPath(root_);
    return below;
}

bool ContainedFolder::FilePartsBelowRoot(const fs::path& path, std::vector<fs::path>* parts,
                                         std::string* problem) const
{
    if (!PartsBelowRoot(path, parts, problem))
        return false;
    if (parts->empty()) {
        *problem = Utf8FromPath(path) + ": is the folder itself";
        return false;
    }
    return true;
}

bool ContainedFolder::SetTime(const fs::path& path, int64_t epochSeconds)
{
    return created_.count(Normal(path)) && SetModificationTime(path, epochSeconds);
}

#ifndef _WIN32

ContainedFolder::~ContainedFolder()
{
    if (rootDescriptor_ >= 0)
        close(rootDescriptor_);
}

bool ContainedFolder::Open(const fs::path& root, bool replaceFiles, std::string* error)
{
    root_ = Normal(root);
    replaceFiles_ = replaceFiles;
    rootDescriptor_ = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootDescriptor_ < 0) {
        *error = ErrorText(errno);
        return false;
    }
    return true;
}

// Returns a descriptor that the caller must close, or -1 with *problem filled. *problem must be
// empty on entry, as PartsBelowRoot leaves it, because the last check takes any text there as the
// explanation.
int ContainedFolder::OpenFolders(const std::vector<fs::path>& parts, size_t count, std::string* problem)
{
    // Working on a duplicate lets the loop close each folder as it moves down without closing the
    // root's own descriptor; with a count of 0 the caller gets the duplicate itself.
    int folder = dup(rootDescriptor_);
    for (size_t i = 0; i < count && folder >= 0; i++) {
        const char* name = parts[i].c_str();
        // EEXIST says only that the name is taken, by a folder, a file or a link; the openat below
        // decides whether it will do.
        if (mkdirat(folder, name, 0777) != 0 && errno != EEXIST) {
            *problem = Utf8FromPath(Join(root_, parts, i + 1)) + ": cannot create: " + ErrorText(errno);
            close(folder);
            return -1;
        }
        int next = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            struct stat facts;
            // The error of the failed open does not reliably tell a link from a plain file, so the
            // name itself is examined, without following it, to choose the message.
            bool link = fstatat(folder, name, &facts, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(facts.st_mode);
            *problem = Utf8FromPath(Join(root_, parts, i + 1)) + (link ? LINK_REFUSED : NOT_A_FOLDER);
        }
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
    int folder = OpenFolders(parts, parts.size() - 1, problem);
    if (folder < 0)
        return false;
    const char* name = parts.back().c_str();
    // O_EXCL makes the call fail if the name exists in any form, even as a dangling link, so
    // success means a new file.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int descriptor = openat(folder, name, flags, 0666);
    if (descriptor < 0 && errno == EEXIST) {
        // The order matters: a folder is refused even with replaceFiles_, then an existing name
        // needs that flag or an entry in created_, and only then is it unlinked. The second openat
        // is exclusive too, so a name that reappears in between makes it fail.
        struct stat facts;
        if (fstatat(folder, name, &facts, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(facts.st_mode))
            *problem = Utf8FromPath(path) + IS_A_FOLDER;
        else if (!replaceFiles_ && !created_.count(Normal(path)))
            *problem = Utf8FromPath(path) + EXISTS;
        else if (unlinkat(folder, name, 0) == 0)
            descriptor = openat(folder, name, flags, 0666);
    }
    if (descriptor < 0 && problem->empty())
        *problem = Utf8FromPath(path) + ": cannot create: " + ErrorText(errno);
    close(folder);
    if (descriptor < 0)
        return false;
    std::string error;
    if (!file->Adopt(descriptor, &error)) {
        *problem = Utf8FromPath(path) + ": cannot create: " + error;
        return false;
    }
    created_.insert(Normal(path));
    return true;
}

#else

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

// Windows has no way to open a folder by a name relative to another that
// fits here; every name on the way is checked as it is reached.
bool ContainedFolder::MakeFolders(const fs::path& folder, std::string* problem)
{
    std::vector<fs::path> parts;
    if (!PartsBelowRoot(folder, &parts, problem))
        return false;
    for (size_t i = 0; i < parts.size(); i++) {
        fs::path path = Join(root_, parts, i + 1);
        DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            // ERROR_ALREADY_EXISTS means that the name appeared after the check above, so the
            // attributes are read again and judged like those of an older entry.
            if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
                *problem = Utf8FromPath(path) + ": cannot create (Windows error " + std::to_string(GetLastError()) + ")";
                return false;
            }
            attributes = GetFileAttributesW(path.c_str());
        }
        // Tested before the folder bit, because a junction or folder link carries both attributes
        // and would pass as a folder.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            *problem = Utf8FromPath(path) + LINK_REFUSED;
            return false;
        }
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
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
    if (!MakeFolders(path.parent_path(), problem))
        return false;
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            *problem = Utf8FromPath(path) + IS_A_FOLDER;
            return false;
        }
        if (!replaceFiles_ && !created_.count(Normal(path))) {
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
    // _O_EXCL refuses a name that came back since the removal, and _O_BINARY keeps the C runtime
    // from turning line feeds into CR LF.
    int descriptor = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    std::string error;
    if (descriptor < 0 || !file->Adopt(descriptor, &error)) {
        *problem = Utf8FromPath(path) + ": cannot create: " + (descriptor < 0 ? ErrorText(errno) : error);
        return false;
    }
    created_.insert(Normal(path));
    return true;
}

#endif
