// Removes what the package put into the working directory, walking its
// segments again straight from the stub's own file.
#pragma once
#include <windows.h>

#include "package/Outcome.h"

// After the walk also the run's own folder, when it is empty, and the
// fallback directory, when this run created it and it is empty.
ExtractOutcome RemoveExtractedFiles(HINSTANCE hInstance);

// What a failed run, or one that the end of the Windows session stops,
// leaves of its own: nothing. Before the setup program has started, the
// run's own folder goes with everything in it; files unpacked into the
// selected directory itself, or a folder that the setup program has had,
// go by RemoveExtractedFiles; before the walk began only the fallback
// directory can be there.
void CleanUpRun(HINSTANCE hInstance);

// Removes the emptied directories of one segment's subdirectory below base,
// never base itself. Always 1.
int RemoveDirectoryChain(const char* base, const char* subPath);
