/* A DLL planted beside a package: when any process loads it, it leaves
 * "<its own path>.loaded" beside itself. Built as uxtheme.dll, a DLL that
 * user32 loads by name after start-up, into a folder of its own so that no
 * other test program can pick it up. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    char path[MAX_PATH];
    DWORD length;
    HANDLE marker;
    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    length = GetModuleFileNameA(instance, path, MAX_PATH);
    if (length == 0 || length + sizeof(".loaded") > MAX_PATH)
        return TRUE;
    lstrcatA(path, ".loaded");
    marker = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (marker != INVALID_HANDLE_VALUE)
        CloseHandle(marker);
    return TRUE;
}
