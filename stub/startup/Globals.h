// The stub's process-wide state. Everything here lives for the whole process
// and is zero or empty at start; each variable is defined in the file that
// owns it (named beside it).
#pragma once
#include <windows.h>

#include "stub/startup/BufferSizes.h"

// stub/startup/Main.cpp: set by start-up
extern HINSTANCE g_hInstance;
extern int g_bSilent;                           // -s
extern char g_szPasswordArg[PASSWORD_BUFFER_SIZE]; // -p
extern char g_szLogPath[MAX_PATH];              // -f2, completed by InitLogFile
extern char WorkDir[WORK_DIR_BUFFER_SIZE];      // ends in a backslash, or empty;
                                                // the run's own folder once
                                                // the driver has made it
extern HWND g_hProgressDlg;                     // IDD_PROGRESS, or NULL
extern HWND g_hProgressBar;                     // its IDC_PROGRESS_BAR, or NULL
extern HBRUSH g_hbrFace;
extern HBRUSH g_hbrWhite;
extern HBRUSH g_hbrBar;
extern int g_argc;                              // the runtime's argument vector
extern char** g_argv;

// stub/startup/Messages.cpp: the text and the caption of the last message, as
// loaded from the string table
extern char g_szMsgText[MESSAGE_TEXT_SIZE];
extern char g_szMsgCaption[MESSAGE_TEXT_SIZE];

// stub/extract/Descriptor.cpp: set from the package descriptor
extern char g_szExpectedPassword[PASSWORD_BUFFER_SIZE];
extern int g_nTotalBlocks;

// stub/startup/Progress.cpp: the progress figures
extern int g_nBlocksDone;
extern int g_nSegStartPercent;
extern int g_nSegEndPercent;
extern int g_nShownPercent;
extern HPEN g_hpenHighlight;
extern HPEN g_hpenFace;
extern HPEN g_hpenShadow;
extern HPEN g_hpenBtnText;

// stub/extract/WorkDir.cpp: what SelectWorkDir chose (TEMP or the fallback,
// ending in a backslash, or empty), and whether this run created the
// fallback directory, and where (without a backslash; also when its drive
// then proved unusable and nothing was chosen)
extern char g_szSelectedWorkDir[WORK_DIR_BUFFER_SIZE];
extern int g_bFallbackWorkDir;
extern char g_szFallbackDir[WORK_DIR_BUFFER_SIZE];

// stub/extract/Extract.cpp: the name of the file whose expansion failed last,
// for IDS_DECOMPRESS_FAILED
extern char g_szFailedFile[MAX_PATH];

// The installer conventions for the process exit code (start-up's, and the
// hand-off's for a setup program that could not be started or asked): a
// run the user cancelled, and a failed installation.
enum {
    EXIT_USER_CANCELLED = ERROR_INSTALL_USEREXIT, // 1602
    EXIT_INSTALL_FAILED = ERROR_INSTALL_FAILURE   // 1603
};

// stub/handoff/Launch.cpp: the exit code of a run that reached the hand-off
// to the setup program: the program's own, or EXIT_INSTALL_FAILED when it
// could not be started or asked; 0 for a run without one. Start-up makes
// it the stub's exit code.
extern DWORD g_dwSetupExitCode;

// stub/extract/Remove.cpp: set when the run's clean-up has taken place (after a
// failure, or at the end of the Windows session in the middle of the run):
// the run then takes no further step.
extern int g_bRunEnded;
// The driver's step that closes whatever the run holds open for writing,
// handed to the removal before the driver opens anything (NULL until then):
// the clean-up takes it first.
extern void (*g_pfnCloseRunFiles)(void);
