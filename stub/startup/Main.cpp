// Start-up: WinMain, which StubEntry (stub/startup/Entry.cpp) calls, its run from
// the options to the outcome's message, and the process-wide state it owns.
#include <windows.h>

#include <stdlib.h>

#include "stub/extract/Extract.h"
#include "stub/extract/Remove.h"
#include "stub/extract/WorkDir.h"
#include "stub/resources/resource.h"
#include "stub/startup/Globals.h"
#include "stub/startup/Messages.h"
#include "stub/startup/Options.h"
#include "stub/startup/Progress.h"

HINSTANCE g_hInstance;
int g_bSilent;
char g_szPasswordArg[PASSWORD_BUFFER_SIZE];
char g_szLogPath[MAX_PATH];
char WorkDir[WORK_DIR_BUFFER_SIZE];
HWND g_hProgressDlg;
HWND g_hProgressBar;
HBRUSH g_hbrFace;
HBRUSH g_hbrWhite;
HBRUSH g_hbrBar;
int g_argc;
char** g_argv;

static void RegisterProgressClass(HINSTANCE hInstance)
{
    WNDCLASSA windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = ProgressWndProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = DLGWINDOWEXTRA;
    windowClass.hInstance = hInstance;
    windowClass.hIcon = LoadIconA(hInstance, MAKEINTRESOURCEA(IDI_DIALOG_ICON));
    windowClass.hCursor = LoadCursorA(NULL, (LPCSTR)IDC_WAIT);
    windowClass.hbrBackground = g_hbrFace;
    windowClass.lpszMenuName = NULL;
    windowClass.lpszClassName = "Progress";
    RegisterClassA(&windowClass);
}

// Hides or destroys the progress dialog and reports the outcome; after a
// failure nothing that the run unpacked stays.
static void ReportOutcome(ExtractOutcome outcome)
{
    if (outcome == EXTRACT_OK) {
        DestroyWindow(g_hProgressDlg);
        return;
    }
    ShowWindow(g_hProgressDlg, SW_HIDE);
    // The end of the Windows session has cleaned up and ended the run: no
    // message comes after it.
    if (g_bRunEnded)
        return;
    switch (outcome) {
    case EXTRACT_CANCELLED:
        break;
    case EXTRACT_BAD_PASSWORD:
        ReportMessage(GetMessageOwner(), IDS_BAD_PASSWORD, MB_OK);
        break;
    case EXTRACT_CORRUPT:
        ReportMessage(GetMessageOwner(), IDS_CORRUPT, MB_OK);
        break;
    case EXTRACT_DECOMPRESS_FAILED:
        ReportMessage(GetMessageOwner(), IDS_DECOMPRESS_FAILED, MB_OK, g_szFailedFile);
        break;
    default:
        ReportMessage(GetMessageOwner(), IDS_EXTRACT_FAILED, MB_OK, (int)outcome);
        break;
    }
    CleanUpRun();
}

// 0 only for a run that extracted everything (then the setup program's own
// code, when one ran); a cancelled run and every failure say so, so that a
// script or deployment tool that started the package can tell.
static int ExitCodeFor(ExtractOutcome outcome)
{
    if (outcome == EXTRACT_OK)
        return (int)g_dwSetupExitCode;
    if (outcome == EXTRACT_CANCELLED)
        return EXIT_USER_CANCELLED;
    return EXIT_INSTALL_FAILED;
}

// A package is often started from a download folder that holds other
// files. The DLLs that the system loads for the stub by name after start-up
// (themes, input methods) then come from the system directory alone, never
// from beside the package. SetDefaultDllDirectories is there from Windows 8
// (Windows 7 and Vista with update KB2533623); elsewhere the search order
// stays the system's.
static void RestrictDllSearch(void)
{
    typedef BOOL(WINAPI * SetDefaultDllDirectoriesProc)(DWORD);
    HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
    SetDefaultDllDirectoriesProc setDefaultDllDirectories =
        kernel32 ? (SetDefaultDllDirectoriesProc)(void*)GetProcAddress(kernel32, "SetDefaultDllDirectories")
                 : NULL;
    if (setDefaultDllDirectories)
        setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int)
{
    RestrictDllSearch();
    g_hInstance = hInstance;

    g_hbrFace = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    g_hbrWhite = CreateSolidBrush(RGB(255, 255, 255));
    g_hbrBar = CreateSolidBrush(RGB(0, 0, 128));
    CreateFramePens();

    // The dialog has no procedure of its own: every message goes to the
    // class's, ProgressWndProc. Without a class or a dialog the run goes on
    // with no progress window.
    RegisterProgressClass(hInstance);
    g_hProgressDlg = CreateDialogParamA(hInstance, MAKEINTRESOURCEA(IDD_PROGRESS), NULL, NULL, 0);
    g_hProgressBar = g_hProgressDlg ? GetDlgItem(g_hProgressDlg, IDC_PROGRESS_BAR) : NULL;

    g_argc = __argc;
    g_argv = __argv;
    ReadOptions(g_argc, g_argv);
    if (g_bSilent)
        InitLogFile(hInstance);

    // With no working directory the package is extracted all the same,
    // relative to the current directory. WorkDir starts as the selected
    // directory; the driver may make a folder of the run's own below it.
    if (!SelectWorkDir(g_szSelectedWorkDir))
        ReportMessage(GetMessageOwner(), IDS_NO_DISK_SPACE, MB_OK);
    lstrcpyA(WorkDir, g_szSelectedWorkDir);

    ExtractOutcome outcome = ExtractPayload(hInstance);
    ReportOutcome(outcome);
    // Whatever the outcome, a fallback directory that this run made and
    // that nothing ended up in goes.
    RemoveFallbackDir();

    DeleteObject(g_hbrFace);
    DeleteObject(g_hbrWhite);
    DeleteObject(g_hbrBar);
    DeleteFramePens();
    return ExitCodeFor(outcome);
}
