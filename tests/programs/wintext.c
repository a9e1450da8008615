/* wintext.exe: describes the top-level windows whose caption is exactly the
 * given text, as another program on the same Wine desktop sees them, so that
 * a test can read what a dialog or message box says.
 *
 *   wintext.exe CAPTION
 *
 * For each such window, one line
 *   window <x> <y> <width> <height> <visible 0|1> <class>
 * and then one line per child window, in Z order, with its rectangle
 * relative to the window's top left corner (where a screenshot of the window
 * has it):
 *   child <control id> <x> <y> <width> <height> <class> <text>
 * Exit code 0 when at least one window was found, 1 otherwise. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

enum { TEXT_SIZE = 512 };

static const char* g_caption;
static int g_found;

static BOOL CALLBACK DescribeChild(HWND child, LPARAM parent)
{
    char className[TEXT_SIZE], text[TEXT_SIZE];
    RECT rect, parentRect;
    /* Only the direct children: a dialog's controls. */
    if (GetParent(child) != (HWND)parent)
        return TRUE;
    GetWindowRect(child, &rect);
    GetWindowRect((HWND)parent, &parentRect);
    GetClassNameA(child, className, sizeof className);
    text[0] = '\0';
    SendMessageTimeoutA(child, WM_GETTEXT, sizeof text, (LPARAM)text, SMTO_ABORTIFHUNG, 2000, NULL);
    text[TEXT_SIZE - 1] = '\0';
    printf("child %d %ld %ld %ld %ld %s %s\n", GetDlgCtrlID(child), rect.left - parentRect.left,
           rect.top - parentRect.top, rect.right - rect.left, rect.bottom - rect.top, className, text);
    return TRUE;
}

static BOOL CALLBACK DescribeWindow(HWND window, LPARAM unused)
{
    char text[TEXT_SIZE], className[TEXT_SIZE];
    RECT rect;
    (void)unused;
    if (GetWindowTextA(window, text, sizeof text) <= 0 || strcmp(text, g_caption) != 0)
        return TRUE;
    g_found = 1;
    GetWindowRect(window, &rect);
    GetClassNameA(window, className, sizeof className);
    printf("window %ld %ld %ld %ld %d %s\n", rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
           IsWindowVisible(window) ? 1 : 0, className);
    EnumChildWindows(window, DescribeChild, (LPARAM)window);
    return TRUE;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: wintext.exe CAPTION\n");
        return 2;
    }
    g_caption = argv[1];
    EnumWindows(DescribeWindow, 0);
    fflush(stdout);
    return g_found ? 0 : 1;
}
