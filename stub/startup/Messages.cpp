// Messages: a message box, or in silent mode one line of the log file.
#include "stub/startup/Messages.h"

#include <stdarg.h>
#include <stdio.h>

#include "stub/extract/Paths.h"
#include "stub/resources/resource.h"
#include "stub/startup/Globals.h"

char g_szMsgText[MESSAGE_TEXT_SIZE];
char g_szMsgCaption[MESSAGE_TEXT_SIZE];

static int ShowMessage(HWND owner, const char* text, const char* caption, UINT type)
{
    if (!g_bSilent)
        return MessageBoxA(owner, text, caption, type);

    // Opened and closed for every line, so that each line is on disk before
    // the run goes on. Text mode writes the line break as CR LF. A log that
    // cannot be opened loses the line; nothing else is shown.
    FILE* log = fopen(g_szLogPath, "a");
    if (log) {
        fprintf(log, "%s\n", text);
        fclose(log);
    }
    return IDOK;
}

int ReportMessage(HWND owner, UINT textId, UINT type, ...)
{
    LoadStringA(g_hInstance, textId, g_szMsgText, MESSAGE_TEXT_SIZE);
    LoadStringA(g_hInstance, IDS_CAPTION, g_szMsgCaption, MESSAGE_TEXT_SIZE);

    // _vsnprintf writes no terminator when the text fills the count: the
    // last byte is kept for one.
    char text[FORMATTED_MESSAGE_SIZE];
    va_list arguments;
    va_start(arguments, type);
    _vsnprintf(text, sizeof text - 1, g_szMsgText, arguments);
    va_end(arguments);
    text[sizeof text - 1] = '\0';
    return ShowMessage(owner, text, g_szMsgCaption, type);
}

HWND GetMessageOwner(void)
{
    return NULL;
}

// The stub's own directory, ending in a backslash; empty when the module's
// path is not available or does not fit MAX_PATH.
static void GetStubDirectory(HINSTANCE hInstance, char* directory)
{
    char modulePath[MAX_PATH];
    char name[MAX_PATH];
    directory[0] = '\0';
    DWORD length = GetModuleFileNameA(hInstance, modulePath, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return;
    SplitPathAtLast(modulePath, directory, name, '\\');
}

void InitLogFile(HINSTANCE hInstance)
{
    char directory[MAX_PATH];
    char name[MAX_PATH];
    if (g_szLogPath[0]) {
        SplitPathAtLast(g_szLogPath, directory, name, '\\');
    } else {
        directory[0] = '\0';
        lstrcpyA(name, "SETUP.LOG");
    }

    // A bare name goes beside the stub. When the stub's directory and the
    // name together would not fit g_szLogPath, the name stays as it is, so
    // the log goes to the current directory rather than to a cut path.
    if (!directory[0]) {
        char stubDirectory[MAX_PATH];
        GetStubDirectory(hInstance, stubDirectory);
        if (!JoinPath3(g_szLogPath, MAX_PATH, stubDirectory, name, ""))
            lstrcpyA(g_szLogPath, name);
    }

    FILE* log = fopen(g_szLogPath, "wb");
    if (log)
        fclose(log);
}
