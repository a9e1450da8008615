// Removes what the package put into the working directory, walking its
// segments again straight from the stub's own file.
#pragma once
#include <windows.h>

#include "package/Outcome.h"

ExtractOutcome RemoveExtractedFiles(HINSTANCE hInstance);

// Removes the emptied directories of one segment's subdirectory below base,
// never base itself. Always 1.
int RemoveDirectoryChain(const char* base, const char* subPath);
