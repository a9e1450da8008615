/* queue_check.exe: what one look at an empty message queue costs, three
 * ways: GetQueueStatus with QS_ALLINPUT as the stub's _WIN32_WINNT (0x0501)
 * defines it, GetQueueStatus with the full set of input bits of newer
 * headers (QS_TOUCH and QS_POINTER as well), and the plain drain, one
 * PeekMessageA with removal (what a drain costs when the queue is empty).
 * Each over CALLS calls on a thread whose queue stays empty; under Wine each
 * may be a round trip to the Wine server.
 *
 * Then whether each GetQueueStatus mask sees a message posted to the
 * thread: a mask the system does not know fails with ERROR_INVALID_FLAGS
 * and returns 0, which a shortcut in front of a drain would read as an empty
 * queue.
 *
 * Prints one "name value" line each: microseconds per call, then the high
 * word seen with a message waiting and the error of the call. */
#include <stdio.h>
#include <windows.h>

enum { CALLS = 60000 };

/* Bits added to QS_INPUT for _WIN32_WINNT 0x0602 and later (winuser.h). */
enum { TOUCH_AND_POINTER = 0x0800 | 0x1000 };
static const UINT STUB_ALLINPUT = QS_ALLINPUT;
static const UINT FULL_ALLINPUT = QS_ALLINPUT | TOUCH_AND_POINTER;

enum { LOOK_STATUS_STUB, LOOK_STATUS_FULL, LOOK_PEEK };

static double MicrosecondsPerCall(int look)
{
    LARGE_INTEGER frequency, start, end;
    MSG msg;
    int i;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (i = 0; i < CALLS; i++) {
        if (look == LOOK_PEEK)
            PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE);
        else
            GetQueueStatus(look == LOOK_STATUS_STUB ? STUB_ALLINPUT : FULL_ALLINPUT);
    }
    QueryPerformanceCounter(&end);
    return (double)(end.QuadPart - start.QuadPart) * 1e6 / (double)frequency.QuadPart / CALLS;
}

static void ReportPostedSeen(const char* name, UINT mask)
{
    MSG msg;
    DWORD status, error;
    PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0);
    SetLastError(0);
    status = GetQueueStatus(mask);
    error = GetLastError();
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE))
        ;
    printf("%s_posted_seen %u\n", name, (unsigned)(HIWORD(status) != 0));
    printf("%s_error %lu\n", name, (unsigned long)error);
}

int main(void)
{
    /* The first call creates the thread's queue. */
    GetQueueStatus(STUB_ALLINPUT);
    printf("GetQueueStatus %.2f\n", MicrosecondsPerCall(LOOK_STATUS_STUB));
    printf("GetQueueStatus_full %.2f\n", MicrosecondsPerCall(LOOK_STATUS_FULL));
    printf("PeekMessageA %.2f\n", MicrosecondsPerCall(LOOK_PEEK));
    ReportPostedSeen("GetQueueStatus", STUB_ALLINPUT);
    ReportPostedSeen("GetQueueStatus_full", FULL_ALLINPUT);
    return 0;
}
