#include "sfxpack/platform/TemporaryOutput.h"

#include <errno.h>

#include <system_error>

namespace {

std::string TemporaryPrefix(const fs::path& target)
{
    return "." + Utf8FromPath(target.filename()) + ".";
}

} // namespace

fs::path TemporaryOutput::PathFor(const fs::path& target)
{
    return target.parent_path() / PathFromUtf8(TemporaryPrefix(target) + std::to_string(ProcessId()) + ".part");
}

bool TemporaryOutput::Finish(int64_t size, std::string* error)
{
    if (!file_.Truncate(size)) {
        *error = "cannot write: " + ErrorText(errno);
        return false;
    }
    return true;
}

bool TemporaryOutput::Commit(std::string* error)
{
    if (!file_.Flush()) {
        *error = "cannot write: " + ErrorText(errno);
        return false;
    }
    std::string refusal = RefuseToReplace(target_);
    if (!refusal.empty()) {
        *error = refusal;
        return false;
    }
    return RenameIntoPlace(error);
}

std::string RefuseToReplace(const fs::path& path)
{
    std::error_code error;
    fs::file_status status = fs::symlink_status(path, error);
    if (error || !fs::exists(status) || fs::is_regular_file(status))
        return std::string();
    const char* kind = fs::is_symlink(status)     ? "a symbolic link"
                       : fs::is_directory(status) ? "a folder"
                       : fs::is_fifo(status)      ? "a FIFO"
                       : fs::is_block_file(status) ? "a block device"
                       : fs::is_character_file(status) ? "a character device"
                       : fs::is_socket(status)    ? "a socket"
                                                  : "not a regular file";
    return std::string("is ") + kind + "; a package replaces only a regular file";
}

bool IsTemporaryOutputOf(const fs::path& file, const fs::path& target)
{
    std::string name = Utf8FromPath(file.filename());
    std::string prefix = TemporaryPrefix(target);
    const std::string suffix = ".part";
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    for (size_t i = prefix.size(); i < name.size() - suffix.size(); i++)
        if (name[i] < '0' || name[i] > '9')
            return false;
    std::error_code error;
    fs::path folder = file.parent_path(), targetFolder = target.parent_path();
    return fs::equivalent(folder.empty() ? "." : folder, targetFolder.empty() ? "." : targetFolder, error);
}
