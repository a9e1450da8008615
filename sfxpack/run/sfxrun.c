/* sfxrun.exe: the Windows half of `sfxpack run`. It starts a package under
 * the Win32 debugging interface, so that it learns, without changing the
 * package, what a debugger learns: every process that the package starts,
 * with its image, command line and current directory as the process
 * received them, and every exit code in full (a Unix exit status would cut
 * it to 8 bits). Each new process is held at its creation until this
 * program has answered the event; for a program that the package started
 * itself (its setup program) it lists, in that moment, every file below the
 * program's own folder: what the program finds beside it when it starts.
 * The package runs in a job object besides, which every process it starts
 * joins (none may break away): a process that the debugging interface
 * does not show (one started under a debugger of its own, then detached)
 * is still reported, with what could be read of it while it ran and its
 * exit code where it had ended by the package's end.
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
    /* Processes of the job a run tells of; more are left out. */
    MAX_JOB_PROCESSES = 256,
    /* How long one wait for a debug event lasts before the job is looked
     * at again. */
    JOB_POLL_MS = 20,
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

/* What a process received, read from the process itself (malloc'd texts,
 * NULL where unread). */
typedef struct {
    DWORD Parent;
    wchar_t* Image;
    wchar_t* CommandLine;
    wchar_t* Directory;
    int ImageLength, CommandLength, DirectoryLength;
} ProcessTexts;

/* A process of the package's job: opened as the job announced it, so that
 * its exit code stays readable once it has ended. */
typedef struct {
    DWORD ProcessId;
    HANDLE Process;
    int Debugged; /* reported through the debugging interface */
    int TextsRead;
    ProcessTexts Texts;
} JobProcess;

typedef BOOL(WINAPI* QueryImageNameFunction)(HANDLE, DWORD, LPWSTR, PDWORD);

static HANDLE g_hJobPort;
static JobProcess g_jobProcesses[MAX_JOB_PROCESSES];
static int g_nJobProcesses;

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

/* One UNICODE_STRING of the process parameters at params + offset, as a
 * new text (*length characters), or NULL. */
static wchar_t* ReadParameterText(HANDLE process, ULONG_PTR params, DWORD flags, DWORD offset, int* length)
{
    USHORT bytes;
    ULONG_PTR buffer;
    wchar_t* text;
    *length = 0;
    if (!ReadRemote(process, params + offset + offsetof(UNICODE_STRING, Length), &bytes, sizeof bytes)
        || !ReadRemote(process, params + offset + offsetof(UNICODE_STRING, Buffer), &buffer, sizeof buffer)
        || buffer == 0)
        return NULL;
    if (!(flags & PARAMETERS_NORMALIZED))
        buffer += params;
    text = (wchar_t*)malloc(bytes + sizeof(wchar_t));
    if (!text)
        return NULL;
    if (!ReadRemote(process, buffer, text, bytes)) {
        free(text);
        return NULL;
    }
    *length = bytes / sizeof(wchar_t);
    text[*length] = 0;
    return text;
}

static void FreeProcessTexts(ProcessTexts* texts)
{
    free(texts->Image);
    free(texts->CommandLine);
    free(texts->Directory);
    memset(texts, 0, sizeof *texts);
}

/* Reads the parent, image, command line and current directory that a
 * process received; 1 when its parameters were there to read. */
static int ReadProcessTexts(HANDLE process, ProcessTexts* texts)
{
    PROCESS_BASIC_INFORMATION basic;
    ULONG_PTR params = 0;
    DWORD flags = 0;
    FreeProcessTexts(texts);
    memset(&basic, 0, sizeof basic);
    if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, NULL) != 0)
        return 0;
    texts->Parent = (DWORD)basic.InheritedFromUniqueProcessId;
    if (!ReadRemote(process, (ULONG_PTR)basic.PebBaseAddress + offsetof(PEB, ProcessParameters), &params,
                    sizeof params)
        || !params || !ReadRemote(process, params + offsetof(ProcessParameters, Flags), &flags, sizeof flags))
        return 0;
    texts->Image = ReadParameterText(process, params, flags, offsetof(ProcessParameters, ImagePathName),
                                     &texts->ImageLength);
    texts->CommandLine = ReadParameterText(process, params, flags, offsetof(ProcessParameters, CommandLine),
                                           &texts->CommandLength);
    texts->Directory = ReadParameterText(process, params, flags, offsetof(ProcessParameters, CurrentDirectory),
                                         &texts->DirectoryLength);
    return texts->Image != NULL;
}

static void PrintProcessLine(DWORD processId, const ProcessTexts* texts)
{
    printf("process %lu %lu ", (unsigned long)processId, (unsigned long)texts->Parent);
    PrintHexUtf8(texts->Image, texts->ImageLength);
    putchar(' ');
    PrintHexUtf8(texts->CommandLine, texts->CommandLength);
    putchar(' ');
    PrintHexUtf8(texts->Directory, texts->DirectoryLength);
    putchar('\n');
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
    ProcessTexts texts;
    memset(&texts, 0, sizeof texts);
    ReadProcessTexts(process, &texts);
    PrintProcessLine(processId, &texts);
    if (packageId != 0 && texts.Parent == packageId && texts.ImageLength > 0) {
        wchar_t* slash = wcsrchr(texts.Image, L'\\');
        if (slash && texts.ImageLength < LONG_PATH_LENGTH) {
            slash[1] = 0;
            ListFiles(processId, texts.Image, L"");
        }
    }
    FreeProcessTexts(&texts);
    fflush(stdout);
}

static JobProcess* FindJobProcess(DWORD processId, int add)
{
    int i;
    for (i = 0; i < g_nJobProcesses; i++) {
        if (g_jobProcesses[i].ProcessId == processId)
            return &g_jobProcesses[i];
    }
    if (!add || g_nJobProcesses == MAX_JOB_PROCESSES)
        return NULL;
    memset(&g_jobProcesses[g_nJobProcesses], 0, sizeof g_jobProcesses[0]);
    g_jobProcesses[g_nJobProcesses].ProcessId = processId;
    return &g_jobProcesses[g_nJobProcesses++];
}

/* A job of the package's own, whose messages come to a port: a new process
 * of the package's tree, and the end of one. 0 where there is none. */
static HANDLE MakeJob(void)
{
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association;
    HANDLE job = CreateJobObjectW(NULL, NULL);
    if (!job)
        return NULL;
    g_hJobPort = CreateIoCompletionPort(INVALID_HANDLE_VALUE, NULL, 0, 1);
    association.CompletionKey = job;
    association.CompletionPort = g_hJobPort;
    if (!g_hJobPort
        || !SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &association, sizeof association)) {
        CloseHandle(job);
        return NULL;
    }
    return job;
}

/* Takes the job's messages so far: each new process is opened at once,
 * and what it received is read as soon as it is there to read. */
static void LookAtJob(void)
{
    DWORD message;
    ULONG_PTR key;
    LPOVERLAPPED value;
    int i;
    if (!g_hJobPort)
        return;
    while (GetQueuedCompletionStatus(g_hJobPort, &message, &key, &value, 0)) {
        JobProcess* process;
        if (message != JOB_OBJECT_MSG_NEW_PROCESS || !(process = FindJobProcess((DWORD)(ULONG_PTR)value, 1)))
            continue;
        if (!process->Process)
            process->Process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE,
                                           process->ProcessId);
    }
    for (i = 0; i < g_nJobProcesses; i++) {
        JobProcess* process = &g_jobProcesses[i];
        if (!process->Debugged && !process->TextsRead && process->Process)
            process->TextsRead = ReadProcessTexts(process->Process, &process->Texts);
    }
}

/* Reports the processes of the job that the debugging interface did not:
 * what was read of each, and its exit code where it has ended. */
static void ReportJobOnlyProcesses(void)
{
    /* For one that ended before its parameters could be read: the system
     * still knows its image. (Windows Vista and later; this program is
     * built for older ones.) */
    QueryImageNameFunction queryImageName = (QueryImageNameFunction)(void (*)(void))GetProcAddress(
        GetModuleHandleW(L"kernel32.dll"), "QueryFullProcessImageNameW");
    int i;
    LookAtJob();
    for (i = 0; i < g_nJobProcesses; i++) {
        JobProcess* process = &g_jobProcesses[i];
        DWORD code;
        if (process->Debugged)
            continue;
        if (!process->TextsRead && process->Process)
            ReadProcessTexts(process->Process, &process->Texts);
        if (!process->Texts.Image && process->Process && queryImageName) {
            wchar_t image[LONG_PATH_LENGTH];
            DWORD length = LONG_PATH_LENGTH;
            if (queryImageName(process->Process, 0, image, &length) && length < LONG_PATH_LENGTH
                && (process->Texts.Image = (wchar_t*)malloc((length + 1) * sizeof(wchar_t))) != NULL) {
                memcpy(process->Texts.Image, image, (length + 1) * sizeof(wchar_t));
                process->Texts.ImageLength = (int)length;
            }
        }
        PrintProcessLine(process->ProcessId, &process->Texts);
        if (process->Process && WaitForSingleObject(process->Process, 0) == WAIT_OBJECT_0
            && GetExitCodeProcess(process->Process, &code))
            printf("exit %lu %lu\n", (unsigned long)process->ProcessId, (unsigned long)code);
        process->Debugged = 1;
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
    HANDLE job;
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
    /* Held until it is in the job, so that all it starts is too. */
    if (!CreateProcessW(NULL, request->CommandLine, NULL, NULL, TRUE, DEBUG_PROCESS | CREATE_SUSPENDED, NULL,
                        request->Directory, &startup, package))
        return 0;
    job = MakeJob();
    if (job && !AssignProcessToJobObject(job, package->hProcess)) {
        CloseHandle(g_hJobPort);
        g_hJobPort = NULL;
    }
    ResumeThread(package->hThread);
    return 1;
}

/* Answers the debug events of the package and its processes until the
 * package's process ends, or the time limit, when it is ended. */
static void WatchPackage(const PROCESS_INFORMATION* package, DWORD limitMs)
{
    DWORD packageId = package->dwProcessId, started = GetTickCount();
    for (;;) {
        DEBUG_EVENT event;
        DWORD answer = DBG_CONTINUE, waitMs = JOB_POLL_MS;
        int packageEnded = 0;
        JobProcess* inJob;
        LookAtJob();
        if (limitMs != INFINITE) {
            DWORD elapsed = GetTickCount() - started;
            if (elapsed >= limitMs) {
                ReportJobOnlyProcesses();
                printf("timeout\n");
                TerminateProcess(package->hProcess, 1);
                return;
            }
            if (limitMs - elapsed < waitMs)
                waitMs = limitMs - elapsed;
        }
        if (!WaitForDebugEvent(&event, waitMs))
            continue;
        switch (event.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            if (event.u.CreateProcessInfo.hFile)
                CloseHandle(event.u.CreateProcessInfo.hFile);
            /* Reported here: the job leaves it to this report. */
            if ((inJob = FindJobProcess(event.dwProcessId, 1)) != NULL)
                inJob->Debugged = 1;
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
            /* The package's own exit ends the report: what the job saw
             * comes first. */
            if (event.dwProcessId == packageId)
                ReportJobOnlyProcesses();
            /* One that ended before its start was told (it died as it
             * began) is reported with what the job could read of it. */
            if ((inJob = FindJobProcess(event.dwProcessId, 1)) != NULL && !inJob->Debugged) {
                PrintProcessLine(event.dwProcessId, &inJob->Texts);
                inJob->Debugged = 1;
            }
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
