#include "sfxpack/platform/ContainedFolder.h"

namespace {

const char LINK_REFUSED[] = ": is a symbolic link, which extract does not follow";
const char NOT_A_FOLDER[] = ": is in the way of a folder";

} // namespace

fs::path ContainedFolder::Normal(const fs::path& path)
{
    fs::path normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path())
        normal = normal.parent_path();
    return normal;
}

FolderParts ContainedFolder::Prefix(const FolderParts& parts, size_t count)
{
    return FolderParts(parts.begin(), parts.begin() + (ptrdiff_t)count);
}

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
