// The one way the stub reports: a message box, or in silent mode a line of
// the log file. Every text comes from the string table, and IDS_CAPTION is
// the caption of every box.
#pragma once
#include <windows.h>

// Loads string textId into g_szMsgText and IDS_CAPTION into g_szMsgCaption,
// fills the text's placeholders with the arguments that follow, as sprintf
// does ("%s" a string, "%d" an int), within FORMATTED_MESSAGE_SIZE, and
// reports it. Not silent: MessageBoxA with owner, the text, the caption and
// type (MB_OK, or MB_YESNO for the one question), and its answer. Silent:
// the text and CR LF appended to the log file, and IDOK whatever the type.
int ReportMessage(HWND owner, UINT textId, UINT type, ...);

// The owner of the boxes that have none: always NULL.
HWND GetMessageOwner(void);

// Settles g_szLogPath (the -f2 path, a bare name beside the stub, or
// SETUP.LOG beside the stub) and creates the log file empty.
void InitLogFile(HINSTANCE hInstance);
