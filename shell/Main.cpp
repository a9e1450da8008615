// Start-up: the stub's entry point and the process-wide state it owns.
#include <windows.h>

#include "shell/Globals.h"

HINSTANCE g_hInstance;
int g_bSilent;
char g_szPasswordArg[PASSWORD_BUFFER_SIZE];
char g_szLogPath[MAX_PATH];
char WorkDir[WORK_DIR_BUFFER_SIZE];
HWND g_hProgressDlg;
HWND g_hProgressBar;
char g_szMsgText[MESSAGE_TEXT_SIZE];
char g_szMsgCaption[MESSAGE_TEXT_SIZE];
HBRUSH g_hbrFace;
HBRUSH g_hbrWhite;
HBRUSH g_hbrBar;
int g_argc;
char** g_argv;

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int)
{
    g_hInstance = hInstance;
    return 0;
}
