// Interrupts that a command takes its work back for. While an
// InterruptNotice lives, SIGHUP, SIGINT, SIGQUIT and SIGTERM (on Windows:
// Ctrl+C, Ctrl+Break and the closing of the console) do not end sfxpack at
// once: they are noted, the work looks for the note between its steps,
// undoes what it did, and then ends the process as the interrupt would
// have. A signal that was ignored when the notice began (nohup's SIGHUP)
// stays ignored. A file that would pass the size limit (SIGXFSZ) fails its
// write instead, with the other failures of the work.
#pragma once

class InterruptNotice {
public:
    InterruptNotice();
    // The handling from before the notice again.
    ~InterruptNotice();
    InterruptNotice(const InterruptNotice&) = delete;
    InterruptNotice& operator=(const InterruptNotice&) = delete;

    // Whether an interrupt came since the notice began.
    static bool Noticed();
    // Ends the process as the interrupt that came would have (a signal's
    // default action; on Windows the exit code of Ctrl+C).
    [[noreturn]] void EndAsInterrupted();
};
