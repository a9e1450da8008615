// The progress window (IDD_PROGRESS, class "Progress") and its owner-drawn bar.
#pragma once
#include <windows.h>

// Sent by the archive expansion with the expansion's percentage of the
// current archive in wParam (and lParam), or -1 for an archive of no bytes.
#define WM_EXTRACT_PROGRESS (WM_USER + 100)

void CreateFramePens(void);
void DeleteFramePens(void);

// Drains the message queue and moves the bar to the overall percentage for
// expansionPercent, the expansion's percentage of the current archive.
void UpdateProgress(int expansionPercent);

LRESULT CALLBACK ProgressWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
void PaintProgressBar(const DRAWITEMSTRUCT* item);
// right and bottom are the last pixel column and row.
void DrawSunkenFrame(HDC hdc, const RECT* frame);
