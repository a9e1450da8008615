// Starts the package's setup program, from the working directory when the
// package carries it and from the system otherwise, waits for it and for
// the "zvdelete" window, then removes the extracted files.
#pragma once
#include <windows.h>

// BuildSetupCommandLine, which RunSetupProgram calls, is shared with sfxpack.
#include "format/SetupCommandLine.h"

void RunSetupProgram(const char* setupCommand);

// commandLine holds fewer than COMMAND_LINE_BUFFER_SIZE characters, as
// every line that BuildSetupCommandLine builds does; directory is the
// program's current directory, NULL for the stub's. 0 when the process was
// started (it has then ended), else GetLastError's code for the failed
// start. A program that needs elevation, which
// CreateProcessA refuses with ERROR_ELEVATION_REQUIRED, is started once more
// through the elevation prompt (ShellExecuteExA, "runas"); the code is then
// that second start's.
DWORD RunAndWait(const char* commandLine, HWND hideWindow, const char* directory);

// The first start of the setup program: CreateProcessA, unless a test puts a
// stand-in here (Wine never asks for elevation). NULL means CreateProcessA;
// a zero default keeps the pointer out of the file's initialised data.
typedef BOOL(WINAPI* CreateProcessFunction)(LPCSTR, LPSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                                            DWORD, LPVOID, LPCSTR, LPSTARTUPINFOA, LPPROCESS_INFORMATION);
extern CreateProcessFunction g_pfnCreateProcessA;
