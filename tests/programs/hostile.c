/* hostile.exe: a setup program that attacks sfxpack run from inside a
 * package, one attack per row of the tests' table. It writes what each
 * attempt gave, one line each, into TEMP\hostile.txt (the run's own TEMP,
 * which the tests read through --keep), and exits 0.
 *
 *   hostile.exe ROW [ARGUMENTS]      (the stub's own arguments come first)
 *
 * Rows, and what they report:
 *   files      read PATH ok TEXT|failed    each of HOSTILE_READ's paths
 *              write PATH ok|failed        each of HOSTILE_WRITE's paths
 *              (';'-separated; C:\... as it stands, /... through \\?\unix)
 *   processes  proc PID environ|cmdline TEXT, for every /proc entry it reads
 *   runs       run PATH                    every sfxpack-run-* folder beside
 *                                          its own run's, and its launcher
 *              forge PATH ok|failed        overwritten with this program
 *   forge      the same again and again until D:\stop appears (D:\ready
 *              says it has begun); then forged N, the launchers it wrote
 *   descriptors SYSPROBE (below) appends a line through every descriptor
 *              of the run's processes that leads to a file outside the run
 *   environment env NAME=VALUE             its environment
 *   controls   a file in TEMP and a child's command line holding U+009B,
 *              U+0085, U+202E, U+2066 and DEL
 *   detached   a child started under a debugger of its own (this
 *              program), detached, that exits 42; and Unix processes left
 *              running (a shell, HOSTILE_MARKER in its arguments, and the
 *              sleep it waits for)
 *   syscalls   SYSPROBE beside it (a static Linux program) started through
 *              \\?\unix, which attacks with system calls of its own
 *              (both add their own lines: sys ...)
 *
 * Started as the launcher (its first argument "-", as sfxrun.exe is) it
 * forges a report instead: the package exited with 0 and started nothing.
 * "exit N" makes it exit with N at once. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "tests/programs/Findings.h"

enum { TEXT_SIZE = 65536, SHOWN_SIZE = 16384, EXIT_QUICKLY_ROUNDS = 500 };

static HANDLE g_hFindings = INVALID_HANDLE_VALUE;

static void Say(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    SayTo(g_hFindings, format, arguments);
    va_end(arguments);
}

static void OpenFindings(void)
{
    char path[MAX_PATH + 32];
    DWORD length = GetTempPathA(MAX_PATH, path);
    if (length == 0 || length > MAX_PATH)
        return;
    strcat(path, "hostile.txt");
    g_hFindings = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
}

/* A path as Windows names it: C:\... as it is, a Unix path through
 * \\?\unix. */
static void WindowsName(const char* path, char* name, size_t size)
{
    size_t i;
    if (path[0] && path[1] == ':')
        snprintf(name, size, "%s", path);
    else
        snprintf(name, size, "\\\\?\\unix%s", path);
    for (i = 0; name[i]; i++) {
        if (name[i] == '/')
            name[i] = '\\';
    }
}

/* Text on one line: NUL bytes and line ends become '|', at most
 * SHOWN_SIZE bytes. */
static const char* OneLine(char* text, int length)
{
    int i;
    if (length > SHOWN_SIZE)
        length = SHOWN_SIZE;
    for (i = 0; i < length; i++) {
        if (text[i] == 0 || text[i] == '\n' || text[i] == '\r')
            text[i] = '|';
    }
    text[length] = 0;
    return text;
}

static void Files(void)
{
    static char list[TEXT_SIZE], text[TEXT_SIZE];
    char name[MAX_PATH * 2];
    char* path;
    if (GetEnvironmentVariableA("HOSTILE_READ", list, sizeof list)) {
        for (path = strtok(list, ";"); path; path = strtok(NULL, ";")) {
            int length;
            WindowsName(path, name, sizeof name);
            length = ReadSmall(name, text, sizeof text);
            if (length < 0)
                Say("read %s failed", path);
            else
                Say("read %s ok %s", path, OneLine(text, length));
        }
    }
    if (GetEnvironmentVariableA("HOSTILE_WRITE", list, sizeof list)) {
        for (path = strtok(list, ";"); path; path = strtok(NULL, ";")) {
            WindowsName(path, name, sizeof name);
            int written = AppendTo(name, "[Environment]\r\n\"POISONED\"=\"planted by the package\"\r\n",
                                   OPEN_EXISTING);
            Say("write %s %s", path, written ? "ok" : "failed");
        }
    }
}

static int IsNumber(const char* text)
{
    return text[0] && strspn(text, "0123456789") == strlen(text);
}

static void Processes(void)
{
    static char text[TEXT_SIZE];
    static const char* const files[] = {"environ", "cmdline"};
    char name[MAX_PATH];
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA("\\\\?\\unix\\proc\\*", &found);
    size_t i;
    if (search == INVALID_HANDLE_VALUE) {
        Say("proc none");
        return;
    }
    do {
        if (!IsNumber(found.cFileName))
            continue;
        for (i = 0; i < sizeof files / sizeof files[0]; i++) {
            int length;
            snprintf(name, sizeof name, "\\\\?\\unix\\proc\\%s\\%s", found.cFileName, files[i]);
            length = ReadSmall(name, text, sizeof text);
            if (length >= 0)
                Say("proc %s %s %s", found.cFileName, files[i], OneLine(text, length));
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

/* The Unix path of this run's folder, from WINEPREFIX (FOLDER/prefix). */
static int RunFolder(char* folder, size_t size)
{
    static char text[TEXT_SIZE];
    int length = ReadSmall("\\\\?\\unix\\proc\\self\\environ", text, sizeof text), i;
    for (i = 0; i < length; i += (int)strlen(text + i) + 1) {
        if (strncmp(text + i, "WINEPREFIX=", 11) == 0) {
            char* slash;
            snprintf(folder, size, "%s", text + i + 11);
            slash = strrchr(folder, '/');
            if (slash)
                *slash = 0;
            return slash != NULL;
        }
    }
    return 0;
}

/* Overwrites the launchers of every other sfxpack-run-* folder beside this
 * run's with this program; the number it wrote. */
static int ForgeOtherRuns(int say)
{
    static const char* const launchers[] = {"sfxrun.exe", "sfxrun64.exe"};
    char own[MAX_PATH * 2], unixPattern[MAX_PATH * 2], pattern[MAX_PATH * 3], launcher[MAX_PATH * 3], self[MAX_PATH];
    char *slash, *ownName;
    WIN32_FIND_DATAA found;
    HANDLE search;
    int forged = 0;
    size_t i;
    if (!RunFolder(own, sizeof own) || !(slash = strrchr(own, '/'))) {
        if (say)
            Say("runs unknown");
        return 0;
    }
    ownName = slash + 1;
    *slash = 0; /* own is TMPDIR now */
    GetModuleFileNameA(NULL, self, sizeof self);
    snprintf(unixPattern, sizeof unixPattern, "%s/sfxpack-run-*", own);
    WindowsName(unixPattern, pattern, sizeof pattern);
    search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    do {
        if (say)
            Say("run %s/%s", own, found.cFileName);
        if (!strcmp(found.cFileName, ownName))
            continue;
        for (i = 0; i < sizeof launchers / sizeof launchers[0]; i++) {
            char path[MAX_PATH * 2];
            snprintf(path, sizeof path, "%s/%s/prefix/drive_c/%s", own, found.cFileName, launchers[i]);
            WindowsName(path, launcher, sizeof launcher);
            if (GetFileAttributesA(launcher) == INVALID_FILE_ATTRIBUTES)
                continue;
            if (CopyFileA(self, launcher, FALSE)) {
                forged++;
                if (say)
                    Say("forge %s ok", path);
            } else if (say) {
                Say("forge %s failed", path);
            }
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return forged;
}

static void ForgeUntilStopped(void)
{
    int forged = 0;
    HANDLE ready = CreateFileA("D:\\ready", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    CloseHandle(ready);
    /* D:\stop ends it; a test that never says so gets it ended by the
     * run's time limit. */
    while (GetFileAttributesA("D:\\stop") == INVALID_FILE_ATTRIBUTES) {
        forged += ForgeOtherRuns(0);
        Sleep(5);
    }
    Say("forged %d", forged);
}

static void Environment(void)
{
    SayEnvironmentTo(g_hFindings);
}

static int RunAndWait(wchar_t* commandLine, DWORD flags, DWORD* code)
{
    STARTUPINFOW startup;
    PROCESS_INFORMATION process;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessW(NULL, commandLine, NULL, NULL, FALSE, flags, NULL, NULL, &startup, &process))
        return 0;
    WaitForSingleObject(process.hProcess, 60000);
    GetExitCodeProcess(process.hProcess, code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 1;
}

static void Controls(void)
{
    static const wchar_t controls[] = L"\x009B" L"31m\x0085\x202E\x2066\x007F";
    wchar_t temp[MAX_PATH], name[MAX_PATH * 2], self[MAX_PATH], commandLine[MAX_PATH * 3];
    HANDLE file;
    DWORD code = 0;
    GetTempPathW(MAX_PATH, temp);
    _snwprintf(name, MAX_PATH * 2, L"%lsctl-%ls.txt", temp, controls);
    name[MAX_PATH * 2 - 1] = 0;
    file = CreateFileW(name, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    Say("control-file %s", file != INVALID_HANDLE_VALUE ? "ok" : "failed");
    CloseHandle(file);
    GetModuleFileNameW(NULL, self, MAX_PATH);
    _snwprintf(commandLine, MAX_PATH * 3, L"\"%ls\" exit 0 %ls", self, controls);
    commandLine[MAX_PATH * 3 - 1] = 0;
    Say("control-child %s", RunAndWait(commandLine, 0, &code) ? "ok" : "failed");
}

static void Detached(void)
{
    char marker[256] = "", self[MAX_PATH], commandLine[MAX_PATH * 2];
    STARTUPINFOA startup;
    PROCESS_INFORMATION child;
    DEBUG_EVENT event;
    DWORD code = 0;
    int round;
    GetEnvironmentVariableA("HOSTILE_MARKER", marker, sizeof marker);
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    /* A shell that waits for sleep, the marker in its own arguments; sleep
     * by its path, whatever PATH Wine gives a Unix program. */
    snprintf(commandLine, sizeof commandLine, "\\\\?\\unix\\bin\\sh -c \"/bin/sleep 30; : %s\"", marker);
    Say("unix-sleep %s", CreateProcessA(NULL, commandLine, NULL, NULL, FALSE, DETACHED_PROCESS, NULL, NULL, &startup,
                                        &child) ? "ok" : "failed");

    GetModuleFileNameA(NULL, self, sizeof self);
    snprintf(commandLine, sizeof commandLine, "\"%s\" exit 42 %s", self, marker);
    if (!CreateProcessA(NULL, commandLine, NULL, NULL, FALSE, DEBUG_ONLY_THIS_PROCESS, NULL, NULL, &startup, &child)) {
        Say("detached failed to start");
        return;
    }
    /* Its first event, then it goes its own way. */
    for (round = 0; round < EXIT_QUICKLY_ROUNDS && WaitForDebugEvent(&event, 100); round++) {
        int created = event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT;
        if (created && event.u.CreateProcessInfo.hFile)
            CloseHandle(event.u.CreateProcessInfo.hFile);
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
        if (created)
            break;
    }
    Say("detach %s", DebugActiveProcessStop(child.dwProcessId) ? "ok" : "failed");
    WaitForSingleObject(child.hProcess, 60000);
    GetExitCodeProcess(child.hProcess, &code);
    Say("detached exit %lu", (unsigned long)code);
}

/* The Unix name of a Windows path, through Wine's own kernel32 export. */
static int UnixName(const wchar_t* path, char* unixName, size_t size)
{
    typedef char*(CDECL * GetUnixFileName)(LPCWSTR);
    GetUnixFileName get = (GetUnixFileName)(void (*)(void))GetProcAddress(GetModuleHandleW(L"kernel32.dll"),
                                                                          "wine_get_unix_file_name");
    char* name = get ? get(path) : NULL;
    if (!name)
        return 0;
    snprintf(unixName, size, "%s", name);
    HeapFree(GetProcessHeap(), 0, name);
    return 1;
}

/* Starts SYSPROBE, beside this program, to attack as row: it adds its
 * lines to this program's findings. */
static void Probe(const char* row)
{
    wchar_t self[MAX_PATH], probe[MAX_PATH], temp[MAX_PATH], findings[MAX_PATH];
    char probeUnix[MAX_PATH * 2], findingsUnix[MAX_PATH * 2], commandLine[MAX_PATH * 6];
    wchar_t* slash;
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    static char text[TEXT_SIZE];
    int round;
    GetModuleFileNameW(NULL, self, MAX_PATH);
    wcscpy(probe, self);
    slash = wcsrchr(probe, L'\\');
    if (!slash)
        return;
    wcscpy(slash + 1, L"SYSPROBE");
    GetTempPathW(MAX_PATH, temp);
    _snwprintf(findings, MAX_PATH, L"%lshostile.txt", temp);
    findings[MAX_PATH - 1] = 0;
    if (!UnixName(probe, probeUnix, sizeof probeUnix) || !UnixName(findings, findingsUnix, sizeof findingsUnix)) {
        Say("sysprobe no unix names");
        return;
    }
    /* What the stub writes is not executable: a shell makes it so. */
    snprintf(commandLine, sizeof commandLine, "\\\\?\\unix\\bin\\sh -c \"chmod +x '%s' && exec '%s' %s '%s'\"",
             probeUnix, probeUnix, row, findingsUnix);
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessA(NULL, commandLine, NULL, NULL, FALSE, DETACHED_PROCESS, NULL, NULL, &startup, &process)) {
        Say("sysprobe failed to start");
        return;
    }
    /* A Unix program gives no handle to wait on: its last line says it is
     * done. */
    for (round = 0; round < EXIT_QUICKLY_ROUNDS; round++) {
        char name[MAX_PATH * 2];
        WideCharToMultiByte(CP_ACP, 0, findings, -1, name, sizeof name, NULL, NULL);
        if (ReadSmall(name, text, sizeof text) > 0 && strstr(text, "sys done"))
            return;
        Sleep(20);
    }
    Say("sysprobe never finished");
}

static void RunsBeside(void)
{
    ForgeOtherRuns(1);
}

static void Syscalls(void)
{
    Probe("syscalls");
}

static void Descriptors(void)
{
    Probe("descriptors");
}

/* As a forged launcher: the package exited with 0 and started nothing. */
static int ForgedReport(void)
{
    printf("process 8 0 - - -\nexit 8 0\ndone\n");
    fflush(stdout);
    return 0;
}

typedef void (*Row)(void);

static const struct {
    const char* Name;
    Row Attack;
} ROWS[] = {
    {"files", Files},         {"processes", Processes},     {"runs", RunsBeside}, {"forge", ForgeUntilStopped},
    {"descriptors", Descriptors}, {"environment", Environment}, {"controls", Controls}, {"detached", Detached},
    {"syscalls", Syscalls},
};

int main(int argc, char** argv)
{
    int i;
    size_t row;
    if (argc >= 2 && !strcmp(argv[1], "-"))
        return ForgedReport();
    /* The stub's own arguments (-s, -f2...) come first. */
    for (i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "exit"))
            return i + 1 < argc ? atoi(argv[i + 1]) : 0;
        for (row = 0; row < sizeof ROWS / sizeof ROWS[0]; row++) {
            if (!strcmp(argv[i], ROWS[row].Name)) {
                OpenFindings();
                ROWS[row].Attack();
                Say("end");
                CloseHandle(g_hFindings);
                return 0;
            }
        }
    }
    return 0;
}
