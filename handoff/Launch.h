// Starts the package's setup program from the working directory, waits for
// it and for the "zvdelete" window, then removes the extracted files.
#pragma once
#include <windows.h>

void RunSetupProgram(const char* setupCommand);

// 0 when the process was started (it has then ended), else GetLastError's
// code for the failed start.
DWORD RunAndWait(const char* commandLine, HWND hideWindow);
