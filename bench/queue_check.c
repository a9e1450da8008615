/* queue_check.exe: what one look at an empty message queue costs, the way
 * the stub's drain looks (GetQueueStatus) and the plain way (PeekMessageA
 * with removal). Prints the microseconds per call of each, over CALLS calls
 * on a thread whose queue stays empty. Under Wine each call is a round trip
 * to the Wine server, so this is that round trip's cost on this machine. */
#include <stdio.h>
#include <windows.h>

enum { CALLS = 60000 };

static double MicrosecondsPerCall(int peek)
{
    LARGE_INTEGER frequency, start, end;
    MSG msg;
    int i;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (i = 0; i < CALLS; i++) {
        if (peek)
            PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE);
        else
            GetQueueStatus(QS_ALLINPUT);
    }
    QueryPerformanceCounter(&end);
    return (double)(end.QuadPart - start.QuadPart) * 1e6 / (double)frequency.QuadPart / CALLS;
}

int main(void)
{
    /* The first call creates the thread's queue. */
    GetQueueStatus(QS_ALLINPUT);
    printf("GetQueueStatus %.2f\n", MicrosecondsPerCall(0));
    printf("PeekMessageA %.2f\n", MicrosecondsPerCall(1));
    return 0;
}
