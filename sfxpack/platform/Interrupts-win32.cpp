#include "sfxpack/platform/Interrupts.h"

#include <signal.h>
#include <windows.h>

namespace {

// The console event's type + 1 that came, or 0: all that a handler may
// safely leave.
volatile sig_atomic_t g_noticed = 0;

// Runs on a thread of its own. Ctrl+C and Ctrl+Break are handled once
// noted; the other events end the process when the handler returns, so the
// handler waits, for the work to take itself back and end the process, until
// the system ends it.
BOOL WINAPI NoteConsoleEvent(DWORD type)
{
    if (!g_noticed)
        g_noticed = (sig_atomic_t)(type + 1);
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT)
        return TRUE;
    for (;;)
        Sleep(1000);
}

} // namespace

InterruptNotice::InterruptNotice()
{
    g_noticed = 0;
    SetConsoleCtrlHandler(NoteConsoleEvent, TRUE);
}

InterruptNotice::~InterruptNotice()
{
    SetConsoleCtrlHandler(NoteConsoleEvent, FALSE);
}

bool InterruptNotice::Noticed()
{
    return g_noticed != 0;
}

void InterruptNotice::EndAsInterrupted()
{
    ExitProcess((UINT)STATUS_CONTROL_C_EXIT);
}
