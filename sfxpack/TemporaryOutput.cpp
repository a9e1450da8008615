#include "TemporaryOutput.h"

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

bool TemporaryOutput::Open(Failure* failure)
{
    std::string error;
    if (!file_.Open(path_, File::CREATE, &error)) {
        *failure = BadInput(Utf8FromPath(target_), "cannot create: " + error);
        return false;
    }
    return true;
}

bool TemporaryOutput::Commit(int64_t size, Failure* failure)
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
    if (!ReplaceFileWith(path_, target_, &error)) {
        *failure = BadInput(Utf8FromPath(target_), error);
        return false;
    }
    committed_ = true;
    return true;
}
