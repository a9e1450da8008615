#include "sfxpack/pack/PackageOutput.h"

#include <errno.h>
#include <stdio.h>

#include <vector>

#include "sfxpack/package/Stub.h"

namespace {

bool CopyToStandardOutput(File* package, Failure* failure)
{
    UseBinaryMode(stdout);
    std::vector<char> buffer(1 << 20);
    bool ok = package->Seek(0);
    for (int64_t got; ok && (got = package->Read(buffer.data(), buffer.size())) != 0;)
        ok = got > 0 && fwrite(buffer.data(), 1, (size_t)got, stdout) == (size_t)got;
    if (!ok || fflush(stdout) != 0) {
        *failure = BadInput("standard output", "cannot write: " + ErrorText(errno));
        return false;
    }
    return true;
}

} // namespace

PackageOutput::PackageOutput(const fs::path& output, bool toStandardOutput)
    : name_(toStandardOutput ? "standard output" : Utf8FromPath(output)),
      temporary_(toStandardOutput ? nullptr : std::make_unique<TemporaryOutput>(output))
{
}

bool PackageOutput::Open(Failure* failure)
{
    std::string error;
    if (temporary_ ? temporary_->Open(&error) : anonymous_.OpenAnonymous(&error))
        return true;
    *failure = BadInput(name_, temporary_ ? error : "cannot make a temporary file: " + error);
    return false;
}

bool PackageOutput::Complete(int64_t size, const PeLayout& layout, Failure* failure)
{
    std::string error;
    if (!temporary_) {
        if (!anonymous_.Truncate(size)) {
            *failure = BadInput(name_, "cannot write the temporary file: " + ErrorText(errno));
            return false;
        }
        return WritePackageChecksum(&anonymous_, name_, layout, failure) && CopyToStandardOutput(&anonymous_, failure);
    }
    if (!temporary_->Finish(size, &error)) {
        *failure = BadInput(name_, error);
        return false;
    }
    if (!WritePackageChecksum(temporary_->Output(), name_, layout, failure))
        return false;
    if (!temporary_->Commit(&error)) {
        *failure = BadInput(name_, error);
        return false;
    }
    return true;
}
