// The progress window: the window procedure of the class "Progress" (dialog
// 101, which has no dialog procedure of its own), the overall percentage, and
// the owner-drawn bar, IDC_PROGRESS_BAR.
//
// The bar's value is the control's window text, a plain decimal number; the
// painting reads it back from there, so a repaint at any moment shows the
// value last written by UpdateProgress.
#include <windows.h>
#include <stdlib.h>

#include "stub/extract/Remove.h"
#include "stub/startup/Globals.h"
#include "stub/startup/Progress.h"
#include "stub/startup/Window.h"

int g_nBlocksDone;
int g_nSegStartPercent;
int g_nSegEndPercent;
// The template's text is "0", so a first computed 0 leaves the bar alone.
int g_nShownPercent;

HPEN g_hpenHighlight;
HPEN g_hpenFace;
HPEN g_hpenShadow;
HPEN g_hpenBtnText;

enum {
    // GetWindowTextA reads at most 24 characters of the bar's text.
    BAR_TEXT_READ_COUNT = 25,
    // That text, " %" and the terminator.
    BAR_LABEL_SIZE = BAR_TEXT_READ_COUNT + 2,
    // "-2147483648" and the terminator.
    DECIMAL_BUFFER_SIZE = 12
};

static const COLORREF NAVY = RGB(0, 0, 128);
static const COLORREF WHITE = RGB(255, 255, 255);

void CreateFramePens(void)
{
    g_hpenHighlight = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNHIGHLIGHT));
    g_hpenFace = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNFACE));
    g_hpenShadow = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
    g_hpenBtnText = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNTEXT));
}

static void DeletePen(HPEN* pen)
{
    if (*pen != NULL) {
        DeleteObject(*pen);
        *pen = NULL;
    }
}

void DeleteFramePens(void)
{
    DeletePen(&g_hpenHighlight);
    DeletePen(&g_hpenFace);
    DeletePen(&g_hpenShadow);
    DeletePen(&g_hpenBtnText);
}

void UpdateProgress(int expansionPercent)
{
    DrainMessageQueue();

    // The archive's share of the bar: its first third fills while the
    // archive is copied, the other two thirds while it is expanded. The
    // order of the truncating divisions is part of what the bar shows: a
    // single archive ends at 99, two archives of 4 and 6 blocks reach 100.
    int expansionShare = 2 * (g_nSegEndPercent - g_nSegStartPercent) / 3;
    expansionShare = expansionShare * expansionPercent / 100;
    int copiedPercent = g_nBlocksDone * 100 / g_nTotalBlocks;
    int copyShare = (copiedPercent - g_nSegStartPercent) / 3;
    int percent = expansionShare + copyShare + g_nSegStartPercent;

    // Without the dialog (it could not be created, or the session's end
    // destroyed it) the window calls are left out rather than given NULL:
    // InvalidateRect(NULL, ...) would repaint every window on the screen.
    if (percent != g_nShownPercent) {
        g_nShownPercent = percent;
        if (g_hProgressBar) {
            char text[DECIMAL_BUFFER_SIZE];
            wsprintfA(text, "%d", percent);
            SetWindowTextA(g_hProgressBar, text);
            InvalidateRect(g_hProgressBar, NULL, FALSE);
            UpdateWindow(g_hProgressBar);
        }
    }
    if (g_hProgressDlg)
        UpdateWindow(g_hProgressDlg);
}

static void DrawTwoSegments(HDC hdc, HPEN pen, int x0, int y0, int x1, int y1, int x2, int y2)
{
    SelectObject(hdc, pen);
    MoveToEx(hdc, x0, y0, NULL);
    LineTo(hdc, x1, y1);
    LineTo(hdc, x2, y2);
}

void DrawSunkenFrame(HDC hdc, const RECT* frame)
{
    const int left = frame->left;
    const int top = frame->top;
    const int right = frame->right;
    const int bottom = frame->bottom;
    // LineTo leaves out each end point; the next line of the ring covers it.
    // The last pen stays selected: the caller restores the whole DC.
    DrawTwoSegments(hdc, g_hpenShadow, left, bottom, left, top, right, top);
    DrawTwoSegments(hdc, g_hpenBtnText, left + 1, bottom - 1, left + 1, top + 1, right - 1, top + 1);
    DrawTwoSegments(hdc, g_hpenHighlight, left, bottom, right, bottom, right, top);
    DrawTwoSegments(hdc, g_hpenFace, left + 1, bottom - 1, right - 1, bottom - 1, right - 1, top);
}

void PaintProgressBar(const DRAWITEMSTRUCT* item)
{
    HWND bar = item->hwndItem;
    HDC hdc = item->hDC;

    RECT client;
    GetClientRect(bar, &client);
    const int width = client.right;
    const int height = client.bottom;

    RECT frame = { 0, 0, width - 1, height - 1 };
    DrawSunkenFrame(hdc, &frame);

    char value[BAR_TEXT_READ_COUNT];
    value[0] = '\0';
    GetWindowTextA(bar, value, BAR_TEXT_READ_COUNT);
    char label[BAR_LABEL_SIZE];
    wsprintfA(label, "%s %%", value);
    const int labelLength = lstrlenA(label);

    // A value above 100 only comes from inconsistent figures; it fills the
    // whole bar and its number is shown as it is. Limiting the percentage
    // first also keeps the product below from overflowing for any number the
    // text can hold.
    int percent = atoi(value);
    if (percent > 100)
        percent = 100;
    int edge = percent * (width - 2) / 100;
    if (edge < 2)
        edge = 2;

    RECT done = { 2, 2, edge, height - 2 };
    RECT rest = { edge, 2, width - 2, height - 2 };
    FillRect(hdc, &done, g_hbrBar);
    FillRect(hdc, &rest, g_hbrWhite);

    SIZE extent = { 0, 0 };
    GetTextExtentPoint32A(hdc, label, labelLength, &extent);
    const int textX = (width - 2 - extent.cx) / 2;
    const int textY = (height - 2 - extent.cy) / 2;

    // The same text twice, each clipped to one side of the edge, so that it
    // is white on navy over the done part and navy on white over the rest.
    SetBkColor(hdc, NAVY);
    SetTextColor(hdc, WHITE);
    ExtTextOutA(hdc, textX, textY, ETO_CLIPPED | ETO_OPAQUE, &done, label, labelLength, NULL);
    SetBkColor(hdc, WHITE);
    SetTextColor(hdc, NAVY);
    ExtTextOutA(hdc, textX, textY, ETO_CLIPPED | ETO_OPAQUE, &rest, label, labelLength, NULL);
}

LRESULT CALLBACK ProgressWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        // The template places the dialog at 0, 0; its controls do not exist
        // yet, which does not matter for the move.
        CentreOnScreen(hWnd);
        break;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_QUERYENDSESSION:
        // Even in the middle of an extraction: WM_ENDSESSION cleans up.
        return 1;
    case WM_ENDSESSION:
        if (wParam != 0) {
            CleanUpRun();
            DestroyWindow(g_hProgressDlg);
            // The run may go on for a moment; every later call on the
            // dialog then has no effect instead of reaching a stale handle.
            g_hProgressDlg = NULL;
            g_hProgressBar = NULL;
        }
        return 0;
    case WM_SETCURSOR:
        SetCursor(LoadCursorA(NULL, IDC_WAIT));
        return 1;
    case WM_DRAWITEM: {
        const DRAWITEMSTRUCT* item = (const DRAWITEMSTRUCT*)lParam;
        const int saved = SaveDC(item->hDC);
        PaintProgressBar(item);
        RestoreDC(item->hDC, saved);
        break;
    }
    case WM_EXTRACT_PROGRESS:
        UpdateProgress((int)wParam);
        break;
    default:
        break;
    }
    return DefWindowProcA(hWnd, message, wParam, lParam);
}
