// The package password: given with -p, or typed into IDD_PASSWORD when none
// was given and the stub may show dialogs. One attempt only.
#include <windows.h>

#include "stub/handoff/Password.h"
#include "stub/resources/resource.h"
#include "stub/startup/Globals.h"
#include "stub/startup/Messages.h"
#include "stub/startup/Window.h"

enum {
    // The edit control takes at most this many characters, which with the
    // terminator fill a password buffer.
    PASSWORD_MAX_CHARS = PASSWORD_BUFFER_SIZE - 1
};

static INT_PTR CALLBACK PasswordDlgProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_INITDIALOG) {
        SendDlgItemMessageA(hDlg, IDC_PASSWORD_EDIT, EM_LIMITTEXT, PASSWORD_MAX_CHARS, 0);
        CentreOnScreen(hDlg);
        // The system gives the focus to the edit control.
        return TRUE;
    }
    // Only OK (a click, or Enter) ends the dialog; Esc (IDCANCEL) is left
    // alone, so the dialog stays open.
    if (message == WM_COMMAND && wParam == IDOK) {
        char typed[PASSWORD_BUFFER_SIZE];
        GetWindowTextA(GetDlgItem(hDlg, IDC_PASSWORD_EDIT), typed, sizeof typed);
        EndDialog(hDlg, lstrcmpA(typed, g_szExpectedPassword) == 0 ? PASSWORD_ACCEPTED : 0);
    }
    return FALSE;
}

int CheckPassword(void)
{
    if (g_szPasswordArg[0] == '\0' && !g_bSilent) {
        INT_PTR result = DialogBoxParamA(g_hInstance, MAKEINTRESOURCEA(IDD_PASSWORD), GetMessageOwner(),
                                         PasswordDlgProc, 0);
        // 0 for a wrong password, -1 when the dialog could not be created.
        return result == PASSWORD_ACCEPTED ? 1 : 0;
    }
    // Silent without -p compares the empty argument, which a locked package
    // never accepts.
    return lstrcmpA(g_szPasswordArg, g_szExpectedPassword) == 0 ? 1 : 0;
}
