/* bench_trivial.exe: starts and ends. It imports what the stub imports
 * (USER32, GDI32, KERNEL32, msvcrt), so that its run time is Wine's start-up
 * and exit for such a program and nothing else. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show)
{
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)show;
    /* One call into each library keeps it among the imports. */
    return GetSystemMetrics(SM_CXSCREEN) < 0 || GetStockObject(WHITE_BRUSH) == NULL;
}
