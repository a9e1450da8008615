/* sfxrun.exe: the Windows half of `sfxpack run`. It starts a package under
 * the Win32 debugging interface, so that it learns, without changing the
 * package, what a debugger learns: every process that the package starts,
 * with its image, command line and current directory as the process
 * received them, and every exit code in full (a Unix exit status would cut
 * it to 8 bits). Each new process is held at its creation until this
 * program has answered the event; for a program that the package started
 * itself (its setup program) it lists, in that moment, every file below the
 * program's own folder: what the program finds beside it when it starts.
 *
 *   sfxrun.exe HEXCMDLINE|- [+NAME=HEXVALUE] [-NAME] [@HEXDIR] [TMILLISECONDS]
 *              [OHEXFILE] [EHEXFILE]
 *
 * Texts are UTF-8, hex-encoded, so that blanks and quotes reach the package
 * exactly as sfxpack wrote them. "-" reads the command line (hex, on one
 * line) from standard input, which keeps a password in it out of every
 * argument list. +NAME=... sets an environment variable for the package,
 * -NAME unsets it, @... gives its current directory, T... a time limit
 * after which it is ended (LaunchArguments.h: the same as the tests'
 * launch.exe's), O... and E... files that become the package's
 * standard output and error (else it has none). The package inherits no
 * handle of this program's: its report cannot be written by the package.
 * Output, one line per event, texts as UTF-8 in hex:
 *   process PID PARENT-PID IMAGE COMMAND-LINE CURRENT-DIRECTORY
 *   file PID RELATIVE-PATH        folders end in a backslash
 *   exit PID CODE                 the code as an unsigned decimal number
 *   timeout                       the package was ended at the time limit
 *   start-failed ERROR            the package could not be started
 *   done                          the package's process has ended
 * The package's own process comes first. When it ends, this program ends
 * too, and the system ends whatever the package left running. */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <shellapi.h>
#include <winternl.h>

#include "format/LaunchArguments.h"

enum {
    /* Processes alive at one time whose first breakpoint is told apart. */
    MAX_WATCHED_PROCESSES = 64,
    LONG_PATH_LENGTH = 1024,
    /* Until the loader normalises them, the parameters' texts are given as
     * offsets from the parameters' own address. */
    PARAMETERS_NORMALIZED = 0x01
};

/* The start of a process's parameters, as far as they are read here, laid
 * out as the system lays them out for this program's own architecture: the
 * pointer-sized fields make the 32-bit and the 64-bit offsets (the command
 * line at 0x40 and 0x70). winternl.h hides the flags and the current
 * directory. A process of the other architecture is not watched: sfxrun.exe
 * runs 32-bit packages, sfxrun64.exe 64-bit ones. */
typedef struct {
    ULONG MaximumLength;
    ULONG Length;
    ULONG Flags;
    ULONG DebugFlags;
    HANDLE ConsoleHandle;
    ULONG ConsoleFlags;
    HANDLE StandardInput;
    HANDLE StandardOutput;
    HANDLE StandardError;
    UNICODE_STRING CurrentDirectory;
    HANDLE CurrentDirectoryHandle;
    UNICODE_STRING DllPath;
    UNICODE_STRING ImagePathName;
    UNICODE_STRING CommandLine;
} ProcessParameters;

_Static_assert(offsetof(ProcessParameters, CommandLine) == (sizeof(void*) == 8 ? 0x70 : 0x40),
               "the process parameters as the system lays them out");

typedef struct {
    DWORD ProcessId;
    int SawInitialBreakpoint;
} WatchedProcess;

static WatchedProcess g_processes[MAX_WATCHED_PROCESSES];
static int g_nProcesses;

/* Decodes hex-encoded UTF-8 into a new wide string; NULL on bad input. */
static wchar_t* DecodeHexUtf8(const char* hex)
{
    char* bytes = DecodeHexArgument(hex);
    wchar_t* wide;
    int count;
    if (!bytes)
        return NULL;
    count = MultiByteToWideChar(CP_UTF8, 0, bytes, -1, NULL, 0);
    wide = count > 0 ? (wchar_t*)malloc(count * sizeof(wchar_t)) : NULL;
    if (wide)
        MultiByteToWideChar(CP_UTF8, 0, bytes, -1, wide, count);
    free(bytes);
    return wide;
}

/* Prints a wide text as UTF-8 in hex; "-" stands for an empty text, so
 * that every field of a line is there. */
static void PrintHexUtf8(const wchar_t* text, int length)
{
    char* bytes;
    char* hex;
    int count;
    if (length <= 0) {
        fputs("-", stdout);
        return;
    }
    count = WideCharToMultiByte(CP_UTF8, 0, text, length, NULL, 0, NULL, NULL);
    bytes = count > 0 ? (char*)malloc(count * 3 + 1) : NULL;
    if (!bytes) {
        fputs("-", stdout);
        return;
    }
    WideCharToMultiByte(CP_UTF8, 0, text, length, bytes, count, NULL, NULL);
    hex = bytes + count;
    EncodeHex((const unsigned char*)bytes, (size_t)count, hex);
    fputs(hex, stdout);
    free(bytes);
}

static int ReadRemote(HANDLE process, ULONG_PTR address, void* buffer, SIZE_T size)
{
    SIZE_T got = 0;
    return ReadProcessMemory(process, (LPCVOID)address, buffer, size, &got) && got == size;
}

/* One UNICODE_STRING of the process parameters at params + offset, into
 * text (at most capacity - 1 characters); its length, or 0. */
static int ReadParameterText(HANDLE process, ULONG_PTR params, DWORD flags, DWORD offset, wchar_t* text,
                             int capacity)
{
    USHORT length;
    ULONG_PTR buffer;
    int characters;
    if (!ReadRemote(process, params + offset + offsetof(UNICODE_STRING, Length), &length, sizeof length)
        || !ReadRemote(process, params + offset + offsetof(UNICODE_STRING, Buffer), &buffer, sizeof buffer)
        || buffer == 0)
        return 0;
    if (!(flags & PARAMETERS_NORMALIZED))
        buffer += params;
    characters = length / sizeof(wchar_t);
    if (characters > capacity - 1)
        characters = capacity - 1;
    if (!ReadRemote(process, buffer, text, characters * sizeof(wchar_t)))
        return 0;
    text[characters] = 0;
    return characters;
}

static void ListFiles(DWORD processId, const wchar_t* folder, const wchar_t* relative)
{
    wchar_t pattern[LONG_PATH_LENGTH];
    WIN32_FIND_DATAW found;
    HANDLE search;
    if (_snwprintf(pattern, LONG_PATH_LENGTH, L"%ls%ls*", folder, relative) < 0)
        return;
    pattern[LONG_PATH_LENGTH - 1] = 0;
    search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        wchar_t below[LONG_PATH_LENGTH];
        int isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        int length;
        if (!wcscmp(found.cFileName, L".") || !wcscmp(found.cFileName, L".."))
            continue;
        length = _snwprintf(below, LONG_PATH_LENGTH, L"%ls%ls%ls", relative, found.cFileName, isFolder ? L"\\" : L"");
        if (length < 0 || length >= LONG_PATH_LENGTH)
            continue;
        printf("file %lu ", (unsigned long)processId);
        PrintHexUtf8(below, length);
        putchar('\n');
        if (isFolder)
            ListFiles(processId, folder, below);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

/* Reports a new process, held at its creation, and for a program that the
 * package started, the files below its folder. */
static void ReportProcess(DWORD processId, HANDLE process, DWORD packageId)
{
    static wchar_t image[LONG_PATH_LENGTH], commandLine[32768], directory[LONG_PATH_LENGTH];
    PROCESS_BASIC_INFORMATION basic;
    ULONG_PTR params = 0;
    DWORD flags = 0;
    int imageLength = 0, commandLength = 0, directoryLength = 0;
    DWORD parent = 0;

    memset(&basic, 0, sizeof basic);
    if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, NULL) == 0) {
        parent = (DWORD)basic.InheritedFromUniqueProcessId;
        if (ReadRemote(process, (ULONG_PTR)basic.PebBaseAddress + offsetof(PEB, ProcessParameters), &params,
                       sizeof params)
            && params && ReadRemote(process, params + offsetof(ProcessParameters, Flags), &flags, sizeof flags)) {
            imageLength = ReadParameterText(process, params, flags, offsetof(ProcessParameters, ImagePathName), image,
                                            LONG_PATH_LENGTH);
            commandLength = ReadParameterText(process, params, flags, offsetof(ProcessParameters, CommandLine),
                                              commandLine, 32768);
            directoryLength = ReadParameterText(process, params, flags, offsetof(ProcessParameters, CurrentDirectory),
                                                directory, LONG_PATH_LENGTH);
        }
    }
    printf("process %lu %lu ", (unsigned long)processId, (unsigned long)parent);
    PrintHexUtf8(image, imageLength);
    putchar(' ');
    PrintHexUtf8(commandLine, commandLength);
    putchar(' ');
    PrintHexUtf8(directory, directoryLength);
    putchar('\n');

    if (packageId != 0 && parent == packageId && imageLength > 0) {
        wchar_t* slash = wcsrchr(image, L'\\');
        if (slash) {
            slash[1] = 0;
            ListFiles(processId, image, L"");
        }
    }
    fflush(stdout);
}

static WatchedProcess* FindWatched(DWORD processId)
{
    int i;
    for (i = 0; i < g_nProcesses; i++) {
        if (g_processes[i].ProcessId == processId)
            return &g_processes[i];
    }
    return NULL;
}

static void Watch(DWORD processId)
{
    if (g_nProcesses == MAX_WATCHED_PROCESSES)
        return;
    g_processes[g_nProcesses].ProcessId = processId;
    g_processes[g_nProcesses].SawInitialBreakpoint = 0;
    g_nProcesses++;
}

static void Unwatch(DWORD processId)
{
    WatchedProcess* watched = FindWatched(processId);
    if (watched)
        *watched = g_processes[--g_nProcesses];
}

/* The debugger's answer to an exception: the loader's breakpoint that
 * starts every debugged process is taken (also in a process that could not
 * be watched: stopping it there would end it); every other exception goes
 * back to the program, which handles it, or not, as with no debugger. */
static DWORD AnswerException(const DEBUG_EVENT* event)
{
    WatchedProcess* watched = FindWatched(event->dwProcessId);
    if (event->u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
        return DBG_EXCEPTION_NOT_HANDLED;
    if (!watched)
        return DBG_CONTINUE;
    if (watched->SawInitialBreakpoint)
        return DBG_EXCEPTION_NOT_HANDLED;
    watched->SawInitialBreakpoint = 1;
    return DBG_CONTINUE;
}

/* An argument of this program, which is plain ASCII (hex digits, names of
 * variables), as a narrow text; NULL when it is not. */
static char* NarrowArgument(const wchar_t* argument)
{
    size_t length = wcslen(argument), i;
    char* text = (char*)malloc(length + 1);
    if (!text)
        return NULL;
    for (i = 0; i <= length; i++) {
        if (argument[i] > 0x7F) {
            free(text);
            return NULL;
        }
        text[i] = (char)argument[i];
    }
    return text;
}

/* The command line, in hex on the first line of standard input. */
static wchar_t* ReadCommandLine(void)
{
    static char hex[2 * 32768 * 3 + 2];
    DWORD got = 0, total = 0;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char* end;
    while (total < sizeof hex - 1 && ReadFile(input, hex + total, sizeof hex - 1 - total, &got, NULL) && got > 0)
        total += got;
    hex[total] = 0;
    end = strpbrk(hex, "\r\n");
    if (end)
        *end = 0;
    return DecodeHexUtf8(hex);
}

/* A file for the package's standard output or error, which it inherits. */
static HANDLE OpenOutputFile(const char* hex)
{
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
    wchar_t* path = DecodeHexUtf8(hex);
    HANDLE file;
    if (!path)
        return INVALID_HANDLE_VALUE;
    file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, NULL);
    free(path);
    return file;
}

/* What the arguments ask for, beside the environment, which they set on
 * the way. */
typedef struct {
    wchar_t* CommandLine;
    wchar_t* Directory; /* NULL: this program's own */
    DWORD LimitMs;      /* INFINITE: none */
    HANDLE Output, Errors;
} Request;

/* Reads the arguments into *request; 0 for arguments that are not this
 * program's. */
static int ReadArguments(int argc, wchar_t** argv, Request* request)
{
    int i;
    char* arg;
    request->CommandLine = NULL;
    request->Directory = NULL;
    request->LimitMs = INFINITE;
    request->Output = request->Errors = INVALID_HANDLE_VALUE;
    if (argv && argc >= 2 && (arg = NarrowArgument(argv[1])) != NULL)
        request->CommandLine = strcmp(arg, "-") == 0 ? ReadCommandLine() : DecodeHexUtf8(arg);
    if (!request->CommandLine)
        return 0;
    for (i = 2; i < argc; i++) {
        if (!(arg = NarrowArgument(argv[i])))
            return 0;
        if (arg[0] == '+') {
            char* equals = strchr(arg, '=');
            wchar_t *name, *value;
            if (!equals || !(value = DecodeHexUtf8(equals + 1)))
                return 0;
            /* The name, in the wide argument, ends where the '=' is. */
            name = argv[i] + 1;
            name[equals - arg - 1] = 0;
            SetEnvironmentVariableW(name, value);
        } else if (arg[0] == '-') {
            SetEnvironmentVariableW(argv[i] + 1, NULL);
        } else if (arg[0] == '@') {
            request->Directory = DecodeHexUtf8(arg + 1);
        } else if (arg[0] == LAUNCH_TIME_LIMIT) {
            unsigned long milliseconds;
            if (!ParseTimeLimit(arg + 1, &milliseconds))
                return 0;
            request->LimitMs = (DWORD)milliseconds;
        } else if (arg[0] == 'O') {
            request->Output = OpenOutputFile(arg + 1);
        } else if (arg[0] == 'E') {
            request->Errors = OpenOutputFile(arg + 1);
        }
    }
    return 1;
}

/* Starts the package under the debugging interface, with none of this
 * program's handles: standard input from NUL, output and errors to the
 * request's files. 0 with the system's error when it cannot. */
static int StartPackage(const Request* request, PROCESS_INFORMATION* package)
{
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
    STARTUPINFOW startup;
    /* This program's own standard handles stay its own. */
    SetHandleInformation(GetStdHandle(STD_INPUT_HANDLE), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(GetStdHandle(STD_OUTPUT_HANDLE), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(GetStdHandle(STD_ERROR_HANDLE), HANDLE_FLAG_INHERIT, 0);

    /* Under Wine the first program that needs the desktop window starts
     * Wine's desktop process; this program asks for it first, so that the
     * desktop is its child and not one of the package's. */
    GetDesktopWindow();

    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput =
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, NULL);
    startup.hStdOutput = request->Output;
    startup.hStdError = request->Errors;
    return CreateProcessW(NULL, request->CommandLine, NULL, NULL, TRUE, DEBUG_PROCESS, NULL, request->Directory,
                          &startup, package);
}

/* Answers the debug events of the package and its processes until the
 * package's process ends, or the time limit, when it is ended. */
static void WatchPackage(const PROCESS_INFORMATION* package, DWORD limitMs)
{
    DWORD packageId = package->dwProcessId, started = GetTickCount();
    for (;;) {
        DEBUG_EVENT event;
        DWORD answer = DBG_CONTINUE, waitMs = INFINITE;
        int packageEnded = 0;
        if (limitMs != INFINITE) {
            DWORD elapsed = GetTickCount() - started;
            waitMs = elapsed >= limitMs ? 0 : limitMs - elapsed;
        }
        if (!WaitForDebugEvent(&event, waitMs)) {
            printf("timeout\n");
            TerminateProcess(package->hProcess, 1);
            return;
        }
        switch (event.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            if (event.u.CreateProcessInfo.hFile)
                CloseHandle(event.u.CreateProcessInfo.hFile);
            Watch(event.dwProcessId);
            ReportProcess(event.dwProcessId, event.u.CreateProcessInfo.hProcess,
                          event.dwProcessId == packageId ? 0 : packageId);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (event.u.LoadDll.hFile)
                CloseHandle(event.u.LoadDll.hFile);
            break;
        case EXCEPTION_DEBUG_EVENT:
            answer = AnswerException(&event);
            break;
        case EXIT_PROCESS_DEBUG_EVENT:
            printf("exit %lu %lu\n", (unsigned long)event.dwProcessId, (unsigned long)event.u.ExitProcess.dwExitCode);
            fflush(stdout);
            Unwatch(event.dwProcessId);
            packageEnded = event.dwProcessId == packageId;
            break;
        default:
            break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, answer);
        if (packageEnded)
            return;
    }
}

int main(void)
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    Request request;
    PROCESS_INFORMATION package;

    if (!ReadArguments(argc, argv, &request)) {
        fprintf(stderr, "usage: sfxrun.exe HEXCMDLINE|- [+NAME=HEX] [-NAME] [@HEXDIR] [TMILLISECONDS] [OHEX] [EHEX]\n");
        return 2;
    }
    if (!StartPackage(&request, &package)) {
        printf("start-failed %lu\n", (unsigned long)GetLastError());
        return 0;
    }
    WatchPackage(&package, request.LimitMs);
    printf("done\n");
    fflush(stdout);
    return 0;
}
