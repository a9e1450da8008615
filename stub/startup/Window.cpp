// What the stub's windows share: centring on the screen, and the queue drain
// that the progress step, the archive expansion and the wait for the setup
// program call.
#include "stub/startup/Window.h"

void CentreOnScreen(HWND window)
{
    RECT rect;
    GetWindowRect(window, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    MoveWindow(window, x, y, width, height, TRUE);
}

// Every kind of input the window system counts, touch and pointer input
// included: Windows 8 added them to QS_INPUT, but the build's headers (for
// Windows XP) leave them out, and a mask without them would pass over
// such input.
#ifndef QS_TOUCH
#define QS_TOUCH 0x0800
#endif
#ifndef QS_POINTER
#define QS_POINTER 0x1000
#endif
static const UINT EVERY_QUEUE_STATUS = QS_ALLINPUT | QS_TOUCH | QS_POINTER;

// Set once GetQueueStatus has refused the mask (Windows before 8 knows no
// touch or pointer bits): from then on the drain asks PeekMessageA alone.
static BOOL s_bStatusRefused;

void DrainMessageQueue(void)
{
    MSG msg;
    // Nearly always the queue is empty, and this runs for every 4096-byte
    // buffer: one look at the queue's status costs less than an empty
    // PeekMessageA (under Wine that also waits on the queue and flushes the
    // window surfaces). A refusal is no empty queue.
    if (!s_bStatusRefused) {
        SetLastError(NO_ERROR);
        DWORD status = GetQueueStatus(EVERY_QUEUE_STATUS);
        if (status == 0 && GetLastError() == ERROR_INVALID_FLAGS)
            s_bStatusRefused = TRUE;
        else if (!HIWORD(status))
            return;
    }
    // WM_QUIT is dispatched like any other message: the stub has no message
    // loop that could end on it.
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}
