// What the stub's windows share: centring on the screen, and the queue drain
// that the progress step, the archive expansion and the wait for the setup
// program call.
#include "shell/Window.h"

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

void DrainMessageQueue(void)
{
    MSG msg;
    // Nearly always the queue is empty, and this runs for every 4096-byte
    // buffer: one look at the queue's status is a single round trip to the
    // window system where an empty PeekMessageA costs more (under Wine it
    // also waits on the queue and flushes the window surfaces).
    if (!HIWORD(GetQueueStatus(QS_ALLINPUT)))
        return;
    // WM_QUIT is dispatched like any other message: the stub has no message
    // loop that could end on it.
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}
