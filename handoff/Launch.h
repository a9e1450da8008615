// Starts the package's setup program from the working directory, waits for
// it and for the "zvdelete" window, then removes the extracted files.
#pragma once
#include <windows.h>

void RunSetupProgram(const char* setupCommand);

// 0 when the process was started (it has then ended), else GetLastError's
// code for the failed start. A program that needs elevation, which
// CreateProcessA refuses with ERROR_ELEVATION_REQUIRED, is started once more
// through the elevation prompt (ShellExecuteExA, "runas"); the code is then
// that second start's.
DWORD RunAndWait(const char* commandLine, HWND hideWindow);

// The first start of the setup program: CreateProcessA, unless a test puts a
// stand-in here (Wine never asks for elevation). NULL means CreateProcessA;
// a zero default keeps the pointer out of the file's initialised data.
typedef BOOL(WINAPI* CreateProcessFunction)(LPCSTR, LPSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                                            DWORD, LPVOID, LPCSTR, LPSTARTUPINFOA, LPPROCESS_INFORMATION);
extern CreateProcessFunction g_pfnCreateProcessA;

// Builds the setup program's command line into line (size bytes): the
// program path (quoted when it holds a space), the arguments argv[1] to
// argv[argc - 1] but those beginning with "-p" (quoted by the runtime's
// rules when they hold blanks or quotes), the setup command's own argument
// tail, and " -sms" when the setup command names SETUP.EXE in any case.
// 1 when it fits; 0 (and line empty) when it would not.
int BuildSetupCommandLine(char* line, int size, const char* workDir, const char* setupCommand,
                          int argc, char** argv);
