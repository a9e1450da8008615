// The one way the stub reports: a message box, or in silent mode a line of
// the log file.
#pragma once
#include <windows.h>

// Not silent: MessageBoxA with exactly these arguments, and its answer.
// Silent: appends text and CR LF to the log file and returns IDOK.
int ShowMessage(HWND owner, const char* text, const char* caption, UINT type);

// The owner of the boxes that have none: always NULL.
HWND GetMessageOwner(void);

// Settles g_szLogPath (the -f2 path, a bare name beside the stub, or
// SETUP.LOG beside the stub) and creates the log file empty.
void InitLogFile(HINSTANCE hInstance);

// Loads string textId into g_szMsgText and string 1 into g_szMsgCaption.
void LoadMessage(UINT textId);
