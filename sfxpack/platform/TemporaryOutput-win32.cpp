#include "sfxpack/platform/TemporaryOutput.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <system_error>

// Windows keeps nothing beside the file: the rename replaces by name.
struct TemporaryOutput::Native {
};

TemporaryOutput::TemporaryOutput(const fs::path& target)
    : target_(target), path_(PathFor(target)), native_(std::make_unique<Native>())
{
}

TemporaryOutput::~TemporaryOutput()
{
    std::string ignored;
    file_.Close(&ignored);
    std::error_code error;
    if (opened_ && !committed_)
        fs::remove(path_, error);
}

// What a killed build left under the temporary name is removed first; the
// file is then made anew.
bool TemporaryOutput::Open(std::string* error)
{
    std::error_code removeError;
    fs::remove(path_, removeError);
    int descriptor = _wopen(path_.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    std::string why = descriptor < 0 ? ErrorText(errno) : std::string();
    opened_ = descriptor >= 0;
    if (opened_ && file_.Adopt(descriptor, &why, true))
        return true;
    *error = "cannot create: " + why;
    return false;
}

bool TemporaryOutput::RenameIntoPlace(std::string* error)
{
    std::string why;
    if (_commit(file_.Descriptor()) != 0 || !file_.Close(&why)) {
        *error = "cannot write: " + (why.empty() ? ErrorText(errno) : why);
        return false;
    }
    if (!ReplaceFileWith(path_, target_, error))
        return false;
    committed_ = true;
    return true;
}
