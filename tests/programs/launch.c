/* launch.exe: starts one Windows program the way a user's shell would
 * (CreateProcessA with a raw command line), waits for it and prints its full
 * 32-bit exit code, which a Unix exit status would cut to 8 bits.
 *
 *   launch.exe HEXCMDLINE [+NAME=HEXVALUE] [*NAME=HEXUTF8VALUE] [-NAME] [@HEXDIR] [%HEXUTF8DIR]
 *              [TMILLISECONDS]
 *
 * Every text is hex-encoded so that blanks and quotes reach the child exactly
 * as the test wrote them. +NAME=... sets an environment variable for the
 * child, *NAME=... the same in UTF-8 (set through the wide call, for a value
 * that the ANSI code page cannot hold), -NAME unsets it, @... gives the child's current directory, %... the
 * same in UTF-8 (for a name that the ANSI code page cannot hold: it becomes
 * launch.exe's own, which the child inherits), T... a time limit after which
 * the child is killed (LaunchArguments.h: the same as sfxrun.exe's).
 * Prints "EXIT <code>", "TIMEOUT", or "LAUNCH-FAILED <error>". */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "format/LaunchArguments.h"

int main(int argc, char** argv)
{
    char* commandLine;
    char* directory = NULL;
    DWORD timeout = INFINITE;
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    DWORD exitCode = 0;
    int i;

    if (argc < 2 || !(commandLine = DecodeHexArgument(argv[1]))) {
        fprintf(stderr, "usage: launch.exe HEXCMDLINE [+NAME=HEX] [-NAME] [@HEXDIR] [TMS]\n");
        return 2;
    }
    for (i = 2; i < argc; i++) {
        const char* arg = argv[i];
        if (arg[0] == '+') {
            char* equals = strchr(arg, '=');
            char* value;
            if (!equals || !(value = DecodeHexArgument(equals + 1)))
                return 2;
            *equals = 0;
            SetEnvironmentVariableA(arg + 1, value);
        } else if (arg[0] == '*') {
            char* equals = strchr(arg, '=');
            char* utf8;
            WCHAR name[64], wide[MAX_PATH];
            if (!equals || !(utf8 = DecodeHexArgument(equals + 1)))
                return 2;
            *equals = 0;
            if (!MultiByteToWideChar(CP_UTF8, 0, arg + 1, -1, name, 64) ||
                !MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, MAX_PATH) || !SetEnvironmentVariableW(name, wide))
                return 2;
        } else if (arg[0] == '-') {
            SetEnvironmentVariableA(arg + 1, NULL);
        } else if (arg[0] == '@') {
            directory = DecodeHexArgument(arg + 1);
        } else if (arg[0] == '%') {
            char* utf8 = DecodeHexArgument(arg + 1);
            WCHAR wide[MAX_PATH];
            if (!utf8 || !MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, MAX_PATH) || !SetCurrentDirectoryW(wide))
                return 2;
        } else if (arg[0] == LAUNCH_TIME_LIMIT) {
            unsigned long milliseconds;
            if (!ParseTimeLimit(arg + 1, &milliseconds))
                return 2;
            timeout = (DWORD)milliseconds;
        }
    }

    memset(&startup, 0, sizeof(startup));
    startup.cb = sizeof(startup);
    if (!CreateProcessA(NULL, commandLine, NULL, NULL, FALSE, 0, NULL, directory, &startup, &process)) {
        printf("LAUNCH-FAILED %lu\n", (unsigned long)GetLastError());
        fflush(stdout);
        return 3;
    }
    if (WaitForSingleObject(process.hProcess, timeout) == WAIT_TIMEOUT) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 5000);
        printf("TIMEOUT\n");
    } else {
        GetExitCodeProcess(process.hProcess, &exitCode);
        printf("EXIT %lu\n", (unsigned long)exitCode);
    }
    fflush(stdout);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}
