#include "TemporaryOutput.h"

#include <errno.h>
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#endif

#include <system_error>

// A hidden name in the target's own folder, so that the rename stays on one
// file system; the process id keeps two builds of one target apart.
TemporaryOutput::TemporaryOutput(const fs::path& target)
    : target_(target),
      path_(target.parent_path() /
            PathFromUtf8("." + Utf8FromPath(target.filename()) + "." + std::to_string(ProcessId()) + ".part"))
{
}

TemporaryOutput::~TemporaryOutput()
{
    if (committed_)
        return;
    std::string ignored;
    file_.Close(&ignored);
    std::error_code error;
    fs::remove(path_, error);
}

// The temporary name is made anew, never opened through what stands there:
// in a folder that others may write to, a link planted under that name
// would otherwise have the package written through it. What a killed
// build left under the name is removed first (a link itself, not what it
// points to).
bool TemporaryOutput::Open(Failure* failure)
{
    std::error_code removeError;
    fs::remove(path_, removeError);
#ifdef _WIN32
    int descriptor = _wopen(path_.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    int descriptor = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
#endif
    std::string error;
    if (descriptor < 0) {
        error = ErrorText(errno);
    } else if (file_.Adopt(descriptor, &error)) {
        return true;
    }
    *failure = BadInput(Utf8FromPath(target_), "cannot create: " + error);
    return false;
}

bool TemporaryOutput::Finish(int64_t size, Failure* failure)
{
    std::string error;
    if (!file_.Close(&error)) {
        *failure = BadInput(Utf8FromPath(target_), "cannot write: " + error);
        return false;
    }
    std::error_code resizeError;
    fs::resize_file(path_, (uintmax_t)size, resizeError);
    if (resizeError) {
        *failure = BadInput(Utf8FromPath(target_), "cannot write: " + resizeError.message());
        return false;
    }
    return true;
}

bool TemporaryOutput::Commit(Failure* failure)
{
    std::string refusal = RefuseToReplace(target_);
    if (!refusal.empty()) {
        *failure = BadInput(Utf8FromPath(target_), refusal);
        return false;
    }
    std::string error;
    if (!ReplaceFileWith(path_, target_, &error)) {
        *failure = BadInput(Utf8FromPath(target_), error);
        return false;
    }
    committed_ = true;
    return true;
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
