// The stub's entry point, in place of mingw's start-up code, which would
// bring TLS callbacks, pseudo-relocation fixing, atexit tables, the DWARF
// frame registration and their imports: about 10 KB of the image for a
// program that has no constructors and no data imports to fix (the stub is
// linked with --disable-auto-import, so one can never creep in unseen).
// msvcrt builds the argument vector (__argc, __argv) as it does for mingw's
// own start-up code; exit() flushes and closes the C library's streams.
#include <windows.h>
#include <stdlib.h>

namespace {
struct StartupInfo {
    int NewMode;
};
}

extern "C" int __cdecl __getmainargs(int* argc, char*** argv, char*** env, int expandWildcards, StartupInfo* info);

// The command line after the program's name, as WinMain receives it.
static LPSTR CommandTail(LPSTR line)
{
    BOOL quoted = FALSE;
    while (*line && (quoted || (*line != ' ' && *line != '\t'))) {
        if (*line == '"')
            quoted = !quoted;
        line = CharNextA(line);
    }
    while (*line == ' ' || *line == '\t')
        line++;
    return line;
}

extern "C" void StubEntry(void)
{
    int argc;
    char** argv;
    char** env;
    StartupInfo info = {0};
    __getmainargs(&argc, &argv, &env, 0, &info);

    STARTUPINFOA startup;
    startup.cb = sizeof startup;
    GetStartupInfoA(&startup);
    int show = startup.dwFlags & STARTF_USESHOWWINDOW ? startup.wShowWindow : SW_SHOWDEFAULT;
    exit(WinMain(GetModuleHandleA(NULL), NULL, CommandTail(GetCommandLineA()), show));
}
