#include "sfxpack/read/OpenedPackage.h"

#include "sfxpack/platform/Platform.h"

bool OpenPackage(const std::string& path, const std::optional<int>& codePageOption, bool wholeWalk,
                 OpenedPackage* package, Failure* failure)
{
    if (!OpenCodePageOption(codePageOption, &package->CodePage, failure) ||
        !package->Reader.Open(PathFromUtf8(path), failure))
        return false;
    package->Walked = package->Reader.ReadSegments(&package->Segments, &package->WalkFailure);
    if (!package->Walked && wholeWalk) {
        *failure = package->WalkFailure;
        return false;
    }
    return OpenPackageCodePage(package->Reader, package->Segments, &package->CodePage, failure);
}
