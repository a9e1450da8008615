// The stub's own file, which carries the package after its image.
#pragma once

#include <windows.h>
#include <stdio.h>

// Opens the stub's own file for reading, with writers shut out (readers,
// another handle of this run's among them, may share it). NULL when its path
// does not fit MAX_PATH or the file cannot be opened. *length is the file's
// length, or -1 when it cannot be had.
FILE* OpenOwnFile(HINSTANCE hInstance, long* length);
