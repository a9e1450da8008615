#include "stub/extract/OwnFile.h"

#include <io.h>
#include <share.h>

FILE* OpenOwnFile(HINSTANCE hInstance, long* length)
{
    // MAX_PATH, so that a stub in a deep folder is found, not cut off and
    // missed.
    char stubPath[MAX_PATH];
    DWORD pathLength = GetModuleFileNameA(hInstance, stubPath, MAX_PATH);
    if (pathLength == 0 || pathLength >= MAX_PATH)
        return NULL;
    FILE* file = _fsopen(stubPath, "rb", _SH_DENYWR);
    if (file)
        *length = _filelength(_fileno(file));
    return file;
}
