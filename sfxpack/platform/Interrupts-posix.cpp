#include "sfxpack/platform/Interrupts.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace {

// The signal that came, or 0: all that a handler may safely leave.
volatile sig_atomic_t g_noticed = 0;

const int NOTED_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
const size_t NOTED_COUNT = sizeof NOTED_SIGNALS / sizeof NOTED_SIGNALS[0];
struct sigaction g_previous[NOTED_COUNT];
struct sigaction g_previousFileSize;

void NoteSignal(int signal)
{
    if (!g_noticed)
        g_noticed = signal;
}

} // namespace

InterruptNotice::InterruptNotice()
{
    g_noticed = 0;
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
}

InterruptNotice::~InterruptNotice()
{
    for (size_t i = 0; i < NOTED_COUNT; i++)
        sigaction(NOTED_SIGNALS[i], &g_previous[i], nullptr);
    sigaction(SIGXFSZ, &g_previousFileSize, nullptr);
}

bool InterruptNotice::Noticed()
{
    return g_noticed != 0;
}

void InterruptNotice::EndAsInterrupted()
{
    int signal = g_noticed ? (int)g_noticed : SIGINT;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);
    // A signal whose default is to go on (none of the noted ones) ends here.
    _exit(128 + signal);
}
