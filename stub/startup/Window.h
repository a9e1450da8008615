// What the stub's windows share: their place on the screen, and the drain of
// the thread's message queue that keeps them answering while the stub works.
#pragma once
#include <windows.h>

// Moves the window, size unchanged, to the middle of the screen.
void CentreOnScreen(HWND window);

// Removes and dispatches every message waiting in the thread's queue. The
// stub has no message loop of its own: its window procedures (and with them
// the end of the Windows session) run inside this drain and inside the modal
// loops of the password dialog and the message boxes.
void DrainMessageQueue(void);
