#include "sfxpack/platform/Interrupts.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// The interrupt that came (a signal's number; on Windows the console
// event's type + 1), or 0: all that a handler may safely leave.
volatile sig_atomic_t g_noticed = 0;

#ifdef _WIN32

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

#else

const int NOTED_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
const size_t NOTED_COUNT = sizeof NOTED_SIGNALS / sizeof NOTED_SIGNALS[0];
struct sigaction g_previous[NOTED_COUNT];
struct sigaction g_previousFileSize;

void NoteSignal(int signal)
{
    if (!g_noticed)
        g_noticed = signal;
}

#endif

} // namespace

InterruptNotice::InterruptNotice()
{
    g_noticed = 0;
#ifdef _WIN32
    SetConsoleCtrlHandler(NoteConsoleEvent, TRUE);
#else
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = NoteSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < NOTED_COUNT; i++) {
        sigaction(NOTED_SIGNALS[i], nullptr, &g_previous[i]);
        if (g_previous[i].sa_handler != SIG_IGN)
            sigaction(NOTED_SIGNALS[i], &action, nullptr);
    }
    action.sa_handler = SIG_IGN;
    action.sa_flags = 0;
    sigaction(SIGXFSZ, &action, &g_previousFileSize);
#endif
}

InterruptNotice::~InterruptNotice()
{
#ifdef _WIN32
    SetConsoleCtrlHandler(NoteConsoleEvent, FALSE);
#else
    for (size_t i = 0; i < NOTED_COUNT; i++)
        sigaction(NOTED_SIGNALS[i], &g_previous[i], nullptr);
    sigaction(SIGXFSZ, &g_previousFileSize, nullptr);
#endif
}

bool InterruptNotice::Noticed()
{
    return g_noticed != 0;
}

void InterruptNotice::EndAsInterrupted()
{
#ifdef _WIN32
    ExitProcess((UINT)STATUS_CONTROL_C_EXIT);
#else
    int signal = g_noticed ? (int)g_noticed : SIGINT;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);
    // A signal whose default is to go on (none of the noted ones) ends here.
    _exit(128 + signal);
#endif
}
