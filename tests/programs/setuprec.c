/* A setup program for the hand-off tests: it records what the stub gave it
 * and exits with the code it is told. Built three times:
 *
 *   setuprec.exe    records, then exits.
 *   zvsetup.exe     records, then starts a holder (itself with --hold) that
 *                   shows a window of the class "zvdelete" for a while, and
 *                   exits once that window exists.
 *   endsession.exe  records, sends WM_ENDSESSION to the progress dialog
 *                   (class "Progress") of the stub that started it, and
 *                   records the files it sees again; with --during, it
 *                   sends it to a stub in the middle of its extraction
 *                   (while it copies the segment of a given folder).
 *
 * The record (SFXREC_FILE, else setuprec.txt beside the program) has lines
 *   cmdline <GetCommandLineA()>
 *   arg <one argument as CommandLineToArgvW splits the command line>
 *   cwd <current directory>
 *   exe <the program's own path>
 *   cwdw <current directory, read in UTF-16, written in UTF-8 as hex digits>
 *   dacl <the DACL of the program's folder, as SDDL, or "none">
 *   user <the SID of the user the program runs as>
 *   ran <exit code of the program SFXREC_RUN names>
 *   read <the first line of the file SFXREC_READ names, or "missing">
 *   file <path below the program's own folder; folders end in \>
 *   filew <the same, read in UTF-16, written in UTF-8 as hex digits>
 *   ... (endsession.exe: "sent <0|1> <wParam>", then "after <path>" lines)
 *   end
 * "end" is written last, so a record without it was cut short.
 *
 * Environment:
 *   SFXREC_FILE      the record's path
 *   SFXREC_EXIT      the exit code (decimal; default 0)
 *   SFXREC_AWAIT     a file to wait for (two minutes at most) before the
 *                    pause, once the record's first lines are written (a
 *                    second run's record, say); "awaited" is recorded when
 *                    it came
 *   SFXREC_SLEEP_MS  a pause before the files are listed (default 0)
 *   SFXREC_WRITE     a path below the program's folder of a file to create
 *                    (its folders included) before listing
 *   SFXREC_RUN       a command line to run and wait for after the pause (a
 *                    second package, say); the program gets SFXREC_FILE
 *                    from SFXREC_RUN_FILE, and no SFXREC_RUN
 *   SFXREC_READ      a path below the program's folder of a file to read
 *                    after the pause and the run
 *   SFXREC_HOLD_MS   zvsetup.exe: how long the window stays (default 2000)
 *   SFXREC_HOLDER    zvsetup.exe: the program to run as the holder (default
 *                    itself); a copy outside the package keeps the package's
 *                    own files free to be removed
 *   SFXREC_WATCH     zvsetup.exe: a path below the program's folder of a
 *                    file whose removal the holder times
 *   SFXREC_HOLD_FILE zvsetup.exe: the holder's record: "created", then
 *                    "closed <ms>", "gone <ms>" (or "gone never"), "done";
 *                    times in ms after the window was created
 *   SFXREC_ENDSESSION endsession.exe: the wParam to send (default 1)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>
#include <sddl.h>

#define ZVDELETE_CLASS "zvdelete"

static char g_ownDir[MAX_PATH];

static DWORD EnvNumber(const char* name, DWORD fallback)
{
    char value[32];
    DWORD length = GetEnvironmentVariableA(name, value, sizeof(value));
    if (length == 0 || length >= sizeof(value))
        return fallback;
    return (DWORD)strtoul(value, NULL, 10);
}

static int EnvText(const char* name, char* value, DWORD size)
{
    DWORD length = GetEnvironmentVariableA(name, value, size);
    if (length == 0 || length >= size) {
        value[0] = 0;
        return 0;
    }
    return 1;
}

static void ListFiles(FILE* record, const char* prefix, const char* directory, const char* relative)
{
    char pattern[MAX_PATH];
    WIN32_FIND_DATAA found;
    HANDLE search;
    if (_snprintf(pattern, sizeof(pattern), "%s\\%s*", directory, relative) < 0)
        return;
    search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        char below[MAX_PATH];
        int isDir = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (!strcmp(found.cFileName, ".") || !strcmp(found.cFileName, ".."))
            continue;
        if (_snprintf(below, sizeof(below), "%s%s%s", relative, found.cFileName, isDir ? "\\" : "") < 0)
            continue;
        fprintf(record, "%s %s\n", prefix, below);
        if (isDir)
            ListFiles(record, prefix, directory, below);
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

/* The same walk through the wide calls, so that names outside the ANSI code
 * page are found as they are: each path in UTF-8, as hexadecimal digits. */
static void ListFilesWide(FILE* record, const WCHAR* directory, const WCHAR* relative)
{
    WCHAR pattern[MAX_PATH];
    WIN32_FIND_DATAW found;
    HANDLE search;
    if (_snwprintf(pattern, MAX_PATH, L"%ls\\%ls*", directory, relative) < 0)
        return;
    search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        WCHAR below[MAX_PATH];
        char utf8[4 * MAX_PATH];
        const char* p;
        int isDir = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (!wcscmp(found.cFileName, L".") || !wcscmp(found.cFileName, L".."))
            continue;
        if (_snwprintf(below, MAX_PATH, L"%ls%ls%ls", relative, found.cFileName, isDir ? L"\\" : L"") < 0)
            continue;
        WideCharToMultiByte(CP_UTF8, 0, below, -1, utf8, sizeof(utf8), NULL, NULL);
        fprintf(record, "filew ");
        for (p = utf8; *p; p++)
            fprintf(record, "%02X", (unsigned char)*p);
        fprintf(record, "\n");
        if (isDir)
            ListFilesWide(record, directory, below);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

/* The current directory whatever its name, and the permissions of the
 * program's own folder with the user they are measured against. */
static void RecordCurrentDirectoryAndSecurity(FILE* record)
{
    WCHAR wide[MAX_PATH];
    char utf8[4 * MAX_PATH];
    BYTE descriptor[4096];
    DWORD needed = 0;
    char* text = NULL;
    HANDLE token;

    GetCurrentDirectoryW(MAX_PATH, wide);
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, sizeof(utf8), NULL, NULL);
    fprintf(record, "cwdw ");
    for (text = utf8; *text; text++)
        fprintf(record, "%02X", (unsigned char)*text);
    fprintf(record, "\n");
    if (GetFileSecurityA(g_ownDir, DACL_SECURITY_INFORMATION, descriptor, sizeof(descriptor), &needed) &&
        ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             &text, NULL)) {
        fprintf(record, "dacl %s\n", text);
        LocalFree(text);
    } else {
        fprintf(record, "dacl none\n");
    }
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        BYTE user[256];
        if (GetTokenInformation(token, TokenUser, user, sizeof(user), &needed) &&
            ConvertSidToStringSidA(((TOKEN_USER*)user)->User.Sid, &text)) {
            fprintf(record, "user %s\n", text);
            LocalFree(text);
        }
        CloseHandle(token);
    }
}

static void RecordArguments(FILE* record)
{
    int count = 0, i;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments)
        return;
    for (i = 0; i < count; i++) {
        char text[1024];
        if (!WideCharToMultiByte(CP_ACP, 0, arguments[i], -1, text, sizeof(text), NULL, NULL))
            text[0] = 0;
        fprintf(record, "arg %s\n", text);
    }
    LocalFree(arguments);
}

/* Creates a file below the program's own folder, and the folders it needs. */
static void WriteFileBelow(const char* relative)
{
    char path[MAX_PATH];
    char* p;
    FILE* file;
    if (_snprintf(path, sizeof(path), "%s\\%s", g_ownDir, relative) < 0)
        return;
    for (p = path + strlen(g_ownDir) + 1; *p; p++) {
        if (*p == '\\') {
            *p = 0;
            CreateDirectoryA(path, NULL);
            *p = '\\';
        }
    }
    file = fopen(path, "wb");
    if (file) {
        fputs("written by the setup program\n", file);
        fclose(file);
    }
}

/* Runs the command line SFXREC_RUN names, waits for it and records its
 * exit code; its own record goes to SFXREC_RUN_FILE. */
static void RunAndRecord(FILE* record)
{
    char commandLine[4 * MAX_PATH], childRecord[MAX_PATH];
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    DWORD code = 0;
    if (!EnvText("SFXREC_RUN", commandLine, sizeof(commandLine)))
        return;
    EnvText("SFXREC_RUN_FILE", childRecord, sizeof(childRecord));
    SetEnvironmentVariableA("SFXREC_FILE", childRecord[0] ? childRecord : NULL);
    SetEnvironmentVariableA("SFXREC_RUN", NULL);
    memset(&startup, 0, sizeof(startup));
    startup.cb = sizeof(startup);
    if (!CreateProcessA(NULL, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
        fprintf(record, "ran failed %lu\n", GetLastError());
        return;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    fprintf(record, "ran %lu\n", code);
}

static void ReadAndRecord(FILE* record)
{
    char relative[MAX_PATH], path[MAX_PATH], line[256] = "";
    FILE* file;
    if (!EnvText("SFXREC_READ", relative, sizeof(relative)))
        return;
    _snprintf(path, sizeof(path), "%s\\%s", g_ownDir, relative);
    file = fopen(path, "r");
    if (!file) {
        fprintf(record, "read missing\n");
        return;
    }
    if (!fgets(line, sizeof(line), file))
        line[0] = 0;
    fclose(file);
    line[strcspn(line, "\r\n")] = 0;
    fprintf(record, "read %s\n", line);
}

#ifdef SETUPREC_ZVDELETE
/* The holder: shows the window for holdMs, and times how long after its
 * creation the watched file disappears. */
static int Hold(DWORD holdMs, const char* watch, const char* holdFile)
{
    WNDCLASSA windowClass;
    HWND window;
    DWORD start, goneAt = 0, closedAt = 0;
    int gone = 0, closed = 0;
    FILE* record;

    memset(&windowClass, 0, sizeof(windowClass));
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.lpszClassName = ZVDELETE_CLASS;
    RegisterClassA(&windowClass);
    window = CreateWindowA(ZVDELETE_CLASS, "", WS_OVERLAPPED, 0, 0, 10, 10, NULL, NULL,
                           windowClass.hInstance, NULL);
    /* The times count from the window's creation, when the stub may first
       see it: opening the record can take a while on a loaded machine. */
    start = GetTickCount();
    record = fopen(holdFile, "w");
    if (!record)
        return 1;
    if (!window) {
        fprintf(record, "no-window %lu\ndone\n", GetLastError());
        fclose(record);
        return 1;
    }
    fprintf(record, "created\n");
    fflush(record);
    for (;;) {
        MSG message;
        DWORD now = GetTickCount() - start;
        while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        if (!gone && watch[0] && GetFileAttributesA(watch) == INVALID_FILE_ATTRIBUTES) {
            gone = 1;
            goneAt = now;
        }
        if (!closed && now >= holdMs) {
            DestroyWindow(window);
            closed = 1;
            closedAt = now;
        }
        if (closed && (gone || now >= holdMs + 8000))
            break;
        Sleep(10);
    }
    fprintf(record, "closed %lu\n", closedAt);
    if (gone)
        fprintf(record, "gone %lu\n", goneAt);
    else
        fprintf(record, "gone never\n");
    fprintf(record, "done\n");
    fclose(record);
    return 0;
}

static void StartHolder(FILE* record)
{
    char holder[MAX_PATH], relative[MAX_PATH], watch[MAX_PATH] = "", holdFile[MAX_PATH];
    char commandLine[4 * MAX_PATH];
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    DWORD i;

    if (!EnvText("SFXREC_HOLDER", holder, sizeof(holder)))
        GetModuleFileNameA(NULL, holder, sizeof(holder));
    if (EnvText("SFXREC_WATCH", relative, sizeof(relative)))
        _snprintf(watch, sizeof(watch), "%s\\%s", g_ownDir, relative);
    if (!EnvText("SFXREC_HOLD_FILE", holdFile, sizeof(holdFile)))
        _snprintf(holdFile, sizeof(holdFile), "%s\\hold.txt", g_ownDir);
    _snprintf(commandLine, sizeof(commandLine), "\"%s\" --hold %lu \"%s\" \"%s\"", holder,
              EnvNumber("SFXREC_HOLD_MS", 2000), watch, holdFile);
    memset(&startup, 0, sizeof(startup));
    startup.cb = sizeof(startup);
    if (!CreateProcessA(NULL, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
        fprintf(record, "holder-failed %lu\n", GetLastError());
        return;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    /* The stub looks for the window as soon as this process ends. */
    for (i = 0; i < 1000 && !FindWindowA(ZVDELETE_CLASS, NULL); i++)
        Sleep(10);
    fprintf(record, "holder %s\n", FindWindowA(ZVDELETE_CLASS, NULL) ? "ready" : "no-window");
}
#endif

static void AwaitAndRecord(FILE* record)
{
    char awaited[MAX_PATH];
    DWORD start = GetTickCount();
    if (!EnvText("SFXREC_AWAIT", awaited, sizeof(awaited)))
        return;
    while (GetFileAttributesA(awaited) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount() - start >= 120000)
            return;
        Sleep(10);
    }
    fprintf(record, "awaited\n");
    fflush(record);
}

#ifdef SETUPREC_ENDSESSION
static DWORD ParentProcessId(void)
{
    DWORD self = GetCurrentProcessId(), parent = 0;
    PROCESSENTRY32 entry;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    entry.dwSize = sizeof(entry);
    if (Process32First(snapshot, &entry)) {
        do {
            if (entry.th32ProcessID == self)
                parent = entry.th32ParentProcessID;
        } while (Process32Next(snapshot, &entry));
    }
    CloseHandle(snapshot);
    return parent;
}

/* The progress dialog of the stub that started this program; other tests'
 * stubs may have one of their own at the same time. */
static HWND FindStubProgressWindow(void)
{
    DWORD parent = ParentProcessId();
    HWND window = NULL;
    while ((window = FindWindowExA(NULL, window, "Progress", NULL)) != NULL) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == parent)
            return window;
    }
    return NULL;
}

static void SendEndSession(FILE* record)
{
    WPARAM wParam = (WPARAM)EnvNumber("SFXREC_ENDSESSION", 1);
    DWORD_PTR answer = 0;
    HWND window = FindStubProgressWindow();
    LRESULT sent = 0;
    if (window) {
        SetLastError(0);
        sent = SendMessageTimeoutA(window, WM_ENDSESSION, wParam, 0, SMTO_NORMAL, 10000, &answer);
    }
    fprintf(record, "window %s\n", window ? "found" : "missing");
    /* The answer is 0 either way; a failed send also sets the last error. */
    fprintf(record, "sent %d %lu\n", sent != 0 || GetLastError() == 0, (unsigned long)wParam);
    fflush(record);
    ListFiles(record, "after", g_ownDir, "");
}

/* endsession.exe --during TEMP FOLDER RECORD: writes "ready" to RECORD,
 * then waits (five minutes at most) until the temporary archive is in
 * FOLDER below TEMP itself (a package without a setup program) or below a
 * run's folder in TEMP, that is while the stub copies the segment of that
 * folder; then sends WM_ENDSESSION (1) to the progress dialog and writes
 * "sent <0|1>" to RECORD. A test starts the stub once "ready" is there, so
 * that the look begins before the copy. */
static int EndSessionDuringExtraction(const char* temp, const char* folder, const char* recordPath)
{
    char pattern[MAX_PATH], archive[MAX_PATH];
    WIN32_FIND_DATAA found;
    int sent = 0;
    DWORD start = GetTickCount();
    FILE* record = fopen(recordPath, "w");
    if (!record)
        return 1;
    fprintf(record, "ready\n");
    fclose(record);
    _snprintf(pattern, sizeof(pattern), "%s\\~ZV*", temp);
    while (GetTickCount() - start < 300000) {
        _snprintf(archive, sizeof(archive), "%s\\%s\\~ZV_CMPX.~~~", temp, folder);
        int copying = GetFileAttributesA(archive) != INVALID_FILE_ATTRIBUTES;
        HANDLE search = copying ? INVALID_HANDLE_VALUE : FindFirstFileA(pattern, &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                _snprintf(archive, sizeof(archive), "%s\\%s\\%s\\~ZV_CMPX.~~~", temp, found.cFileName, folder);
                copying = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                          GetFileAttributesA(archive) != INVALID_FILE_ATTRIBUTES;
            } while (!copying && FindNextFileA(search, &found));
            FindClose(search);
        }
        if (copying) {
            HWND window = FindWindowA("Progress", NULL);
            DWORD_PTR answer = 0;
            SetLastError(0);
            sent = window && (SendMessageTimeoutA(window, WM_ENDSESSION, 1, 0, SMTO_NORMAL, 10000, &answer) ||
                              GetLastError() == 0);
            break;
        }
        Sleep(1);
    }
    record = fopen(recordPath, "a");
    if (!record)
        return 1;
    fprintf(record, "sent %d\n", sent);
    fclose(record);
    return 0;
}
#endif

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show)
{
    char recordPath[MAX_PATH], current[MAX_PATH] = "", own[MAX_PATH] = "", write[MAX_PATH];
    char* slash;
    FILE* record;
    (void)instance;
    (void)previous;
    (void)show;

#ifdef SETUPREC_ENDSESSION
    {
        int argc = 0;
        LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
        if (argv && argc == 5 && !lstrcmpW(argv[1], L"--during")) {
            char temp[MAX_PATH], folder[MAX_PATH], during[MAX_PATH];
            WideCharToMultiByte(CP_ACP, 0, argv[2], -1, temp, sizeof(temp), NULL, NULL);
            WideCharToMultiByte(CP_ACP, 0, argv[3], -1, folder, sizeof(folder), NULL, NULL);
            WideCharToMultiByte(CP_ACP, 0, argv[4], -1, during, sizeof(during), NULL, NULL);
            return EndSessionDuringExtraction(temp, folder, during);
        }
    }
#endif
#ifdef SETUPREC_ZVDELETE
    {
        int argc = 0;
        LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
        if (argv && argc == 5 && !lstrcmpW(argv[1], L"--hold")) {
            char watch[MAX_PATH], holdFile[MAX_PATH];
            WideCharToMultiByte(CP_ACP, 0, argv[3], -1, watch, sizeof(watch), NULL, NULL);
            WideCharToMultiByte(CP_ACP, 0, argv[4], -1, holdFile, sizeof(holdFile), NULL, NULL);
            return Hold((DWORD)wcstoul(argv[2], NULL, 10), watch, holdFile);
        }
    }
#endif
    (void)commandLine;

    GetModuleFileNameA(NULL, own, sizeof(own));
    strcpy(g_ownDir, own);
    slash = strrchr(g_ownDir, '\\');
    if (slash)
        *slash = 0;
    if (!EnvText("SFXREC_FILE", recordPath, sizeof(recordPath)))
        _snprintf(recordPath, sizeof(recordPath), "%s\\setuprec.txt", g_ownDir);
    GetCurrentDirectoryA(sizeof(current), current);

    record = fopen(recordPath, "w");
    if (!record)
        return 1;
    fprintf(record, "cmdline %s\n", GetCommandLineA());
    RecordArguments(record);
    fprintf(record, "cwd %s\n", current);
    fprintf(record, "exe %s\n", own);
    RecordCurrentDirectoryAndSecurity(record);
    fflush(record);

    AwaitAndRecord(record);
    Sleep(EnvNumber("SFXREC_SLEEP_MS", 0));
    if (EnvText("SFXREC_WRITE", write, sizeof(write)))
        WriteFileBelow(write);
    RunAndRecord(record);
    ReadAndRecord(record);
    fflush(record);
    ListFiles(record, "file", g_ownDir, "");
    {
        WCHAR ownDir[MAX_PATH];
        MultiByteToWideChar(CP_ACP, 0, g_ownDir, -1, ownDir, MAX_PATH);
        ListFilesWide(record, ownDir, L"");
    }
#ifdef SETUPREC_ZVDELETE
    StartHolder(record);
#endif
#ifdef SETUPREC_ENDSESSION
    SendEndSession(record);
#endif
    fprintf(record, "end\n");
    fclose(record);
    return (int)EnvNumber("SFXREC_EXIT", 0);
}
