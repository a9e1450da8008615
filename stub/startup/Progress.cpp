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

// The frame's pens, in the order they are made, and the system colours
// they draw in.
enum { PEN_HIGHLIGHT, PEN_FACE, PEN_SHADOW, PEN_BTNTEXT, FRAME_PEN_COUNT };
static HPEN* const FRAME_PENS[FRAME_PEN_COUNT] = {&g_hpenHighlight, &g_hpenFace, &g_hpenShadow, &g_hpenBtnText};
static const BYTE FRAME_PEN_COLORS[FRAME_PEN_COUNT] = {COLOR_BTNHIGHLIGHT, COLOR_BTNFACE, COLOR_BTNSHADOW,
                                                       COLOR_BTNTEXT};

void CreateFramePens(void)
{
    for (int i = 0; i < FRAME_PEN_COUNT; i++)
        *FRAME_PENS[i] = CreatePen(PS_SOLID, 1, GetSysColor(FRAME_PEN_COLORS[i]));
}

void DeleteFramePens(void)
{
    for (int i = 0; i < FRAME_PEN_COUNT; i++) {
        if (*FRAME_PENS[i] != NULL) {
            DeleteObject(*FRAME_PENS[i]);
            *FRAME_PENS[i] = NULL;
        }
    }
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

// The frame as four runs of two lines, in the order they are drawn: each
// from its first point through its second to its third, a point being two
// of the frame's edges (FRAME_EDGES), x then y. LineTo leaves out each end
// point; the next run covers it. The last pen stays selected: the caller
// restores the whole DC.
enum { LEFT, TOP, RIGHT, BOTTOM, LEFT_IN, TOP_IN, RIGHT_IN, BOTTOM_IN, FRAME_EDGES };
struct FrameRun {
    BYTE Pen;
    BYTE Points[6];
};
static const FrameRun FRAME_RUNS[] = {
    {PEN_SHADOW, {LEFT, BOTTOM, LEFT, TOP, RIGHT, TOP}},
    {PEN_BTNTEXT, {LEFT_IN, BOTTOM_IN, LEFT_IN, TOP_IN, RIGHT_IN, TOP_IN}},
    {PEN_HIGHLIGHT, {LEFT, BOTTOM, RIGHT, BOTTOM, RIGHT, TOP}},
    {PEN_FACE, {LEFT_IN, BOTTOM_IN, RIGHT_IN, BOTTOM_IN, RIGHT_IN, TOP}},
};

void DrawSunkenFrame(HDC hdc, const RECT* frame)
{
    // The edges, and the same one pixel inwards.
    const int edges[FRAME_EDGES] = {frame->left,     frame->top,     frame->right,     frame->bottom,
                                    frame->left + 1, frame->top + 1, frame->right - 1, frame->bottom - 1};
    for (const FrameRun& run : FRAME_RUNS) {
        const BYTE* point = run.Points;
        SelectObject(hdc, *FRAME_PENS[run.Pen]);
        MoveToEx(hdc, edges[point[0]], edges[point[1]], NULL);
        LineTo(hdc, edges[point[2]], edges[point[3]]);
        LineTo(hdc, edges[point[4]], edges[point[5]]);
    }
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
    case WM_CLOSE:
        // Alt+F4: the window ends with the run, never at the user's word
        // (nothing here could stop the run, and the end of the message
        // loop that its destruction posts would end the next message box
        // as soon as it appears).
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
