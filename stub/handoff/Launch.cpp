// The hand-off to the package's setup program: the command line is built
// from the setup command and, for a program of the package, the working
// directory and the stub's own arguments (for one of the system, its
// folder); the program is started, waited for (and then the "zvdelete"
// window), and what the package extracted is removed.
#include <windows.h>
#include <direct.h>
#include <shellapi.h>
#include <string.h>

#include "stub/handoff/Launch.h"
#include "stub/extract/Paths.h"
#include "stub/extract/Remove.h"
#include "stub/resources/resource.h"
#include "stub/startup/Globals.h"
#include "stub/startup/Messages.h"
#include "stub/startup/Window.h"

DWORD g_dwSetupExitCode;
CreateProcessFunction g_pfnCreateProcessA;

enum {
    // The writable copy that CreateProcessA may modify.
    PROCESS_COMMAND_BUFFER_SIZE = MAX_PATH,
    PROCESS_WAIT_MS = 200,
    ZVDELETE_WAIT_MS = 5000,
    // ERROR_ELEVATION_REQUIRED, which the headers for Windows XP (the
    // stub's target) lack: CreateProcessA's answer, since Vista, for a
    // program whose manifest asks for more rights than its caller has.
    START_NEEDS_ELEVATION = 740
};

static_assert((int)COMMAND_LINE_BUFFER_SIZE <= (int)PROCESS_COMMAND_BUFFER_SIZE,
              "every line that RunSetupProgram builds fits the writable copy whole");

static const char ZVDELETE_CLASS[] = "zvdelete";

// Splits a command line built by BuildSetupCommandLine, in place, into the
// program (without its quotes) and the arguments after the blank that ends
// it, as ShellExecuteExA takes them.
static void SplitProgram(char* line, char** program, char** arguments)
{
    char* p = line;
    char end = ' ';
    if (*p == '"') {
        end = '"';
        ++p;
    }
    *program = p;
    while (*p != '\0' && *p != end)
        p = CharNextA(p);
    if (*p == '"')
        *p++ = '\0';
    if (*p == ' ')
        *p++ = '\0';
    *arguments = p;
}

typedef BOOL(WINAPI* ShellExecuteExAProc)(SHELLEXECUTEINFOA*);

// path (MAX_PATH bytes) = the system folder, a backslash and name; 0 when
// it does not fit. The 32-bit stub gets the 32-bit system folder on 64-bit
// Windows, through WOW64's redirection of this path.
static int GetSystemPath(char* path, const char* name)
{
    char system[MAX_PATH];
    UINT length = GetSystemDirectoryA(system, MAX_PATH);
    return length != 0 && length < MAX_PATH && JoinPath3(path, MAX_PATH, system, "\\", name);
}

// SHELL32 is loaded only here, for the rare program that needs elevation:
// imported, it would cost every run about 1 MB of memory and its start-up.
// It comes from the system folder by its full path, never from beside the
// package.
static ShellExecuteExAProc LoadShellExecuteEx(void)
{
    char path[MAX_PATH];
    if (!GetSystemPath(path, "shell32.dll"))
        return NULL;
    HMODULE shell = LoadLibraryA(path);
    return shell ? (ShellExecuteExAProc)(void*)GetProcAddress(shell, "ShellExecuteExA") : NULL;
}

// The second start, for a program that needs elevation: through the shell's
// "runas" verb, which shows the elevation prompt. The prompt belongs to
// owner. The shell shows no box of its own on failure: the stub reports it
// (or logs it in silent mode) with IDS_START_FAILED.
static DWORD StartElevated(char* line, HWND owner, const char* directory, HANDLE* process)
{
    char* program;
    char* arguments;
    SplitProgram(line, &program, &arguments);

    // Given, not left to the shell: an elevated program would otherwise
    // start in the system folder rather than, as CreateProcessA starts it,
    // in the stub's current directory.
    char current[MAX_PATH];
    if (!directory && _getcwd(current, sizeof current))
        directory = current;

    SHELLEXECUTEINFOA execute;
    memset(&execute, 0, sizeof execute);
    execute.cbSize = sizeof execute;
    execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    execute.hwnd = owner;
    execute.lpVerb = "runas";
    execute.lpFile = program;
    execute.lpParameters = arguments[0] != '\0' ? arguments : NULL;
    execute.lpDirectory = directory;
    execute.nShow = SW_SHOW;
    ShellExecuteExAProc shellExecuteEx = LoadShellExecuteEx();
    if (!shellExecuteEx || !shellExecuteEx(&execute)) {
        // A failure must never read as a start.
        DWORD error = GetLastError();
        return error != 0 ? error : (DWORD)START_NEEDS_ELEVATION;
    }
    *process = execute.hProcess;
    return 0;
}

DWORD RunAndWait(const char* commandLine, HWND hideWindow, const char* directory)
{
    char writable[PROCESS_COMMAND_BUFFER_SIZE];
    lstrcpynA(writable, commandLine, sizeof writable);

    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION started;
    memset(&started, 0, sizeof started);

    HANDLE thread = NULL;
    HANDLE process = NULL;
    CreateProcessFunction createProcess = g_pfnCreateProcessA ? g_pfnCreateProcessA : CreateProcessA;
    if (createProcess(NULL, writable, NULL, NULL, FALSE, 0, NULL, directory, &startup, &started)) {
        thread = started.hThread;
        process = started.hProcess;
    } else {
        DWORD error = GetLastError();
        if (error != START_NEEDS_ELEVATION)
            return error;
        lstrcpynA(writable, commandLine, sizeof writable);
        error = StartElevated(writable, hideWindow, directory, &process);
        if (error != 0)
            return error;
    }
    ShowWindow(hideWindow, SW_HIDE);

    // The program's own result becomes the stub's, so that a failure or a
    // needed restart (3010) reaches whoever started the stub. A shell start
    // that gave no process handle cannot be waited for or asked. The queue
    // is drained while waiting, so that the stub's windows stay responsive
    // and the end of the Windows session is handled.
    DWORD exitCode = EXIT_INSTALL_FAILED;
    if (process != NULL) {
        DWORD waited;
        do {
            DrainMessageQueue();
            waited = WaitForSingleObject(process, PROCESS_WAIT_MS);
        } while (waited == WAIT_TIMEOUT);
        if (waited != WAIT_OBJECT_0 || !GetExitCodeProcess(process, &exitCode))
            exitCode = EXIT_INSTALL_FAILED;
    }
    g_dwSetupExitCode = exitCode;

    if (thread != NULL)
        CloseHandle(thread);
    if (process != NULL)
        CloseHandle(process);

    // Some setup programs leave a helper behind that shows a "zvdelete"
    // window while it still uses the extracted files; give it up to five
    // seconds after it is first seen.
    if (!FindWindowA(ZVDELETE_CLASS, NULL))
        return 0;
    DWORD start = GetTickCount();
    for (;;) {
        if (GetTickCount() - start >= ZVDELETE_WAIT_MS)
            return 0;
        DrainMessageQueue();
        if (!FindWindowA(ZVDELETE_CLASS, NULL))
            return 0;
    }
}

// 1 when the run wrote the program that a name alone (length bytes) names
// at the top of the working directory: under that name, or with the ".exe"
// that CreateProcessA adds to a name without an extension. The record of
// what the run wrote answers, not a look at the folder.
static int IsPackageProgram(const char* name, int length)
{
    char path[MAX_PATH];
    // The working directory and the whole setup command, 254 characters at
    // most, leave room for the extension.
    JoinPath3(path, MAX_PATH, WorkDir, name, "");
    char* end = path + lstrlenA(WorkDir) + length;
    const char* extension = memchr(name, '.', length) ? "" : ".EXE";
    *end = '\0';
    if (IsWritten(path, 0))
        return 1;
    lstrcpyA(end, extension);
    return IsWritten(path, 0);
}

void RunSetupProgram(const char* setupCommand)
{
    char commandLine[COMMAND_LINE_BUFFER_SIZE];
    char system[MAX_PATH];
    DWORD result = ERROR_FILENAME_EXCED_RANGE;

    // RunAndWait replaces the code with the program's own once it has run.
    g_dwSetupExitCode = EXIT_INSTALL_FAILED;

    // A program of the package starts from the working directory in the
    // caller's current directory; one of the system (a name alone from the
    // system folder, or a full path) in the working directory, where it
    // finds the package's files by their names ("msiexec.exe /i x.msi").
    int form = SetupProgramForm(setupCommand, IsLeadByte);
    int owner = SETUP_PROGRAM_OF_PACKAGE;
    const char* folder = WorkDir;
    const char* directory = NULL;
    if (form == SETUP_PROGRAM_FULL_PATH ||
        (form == SETUP_PROGRAM_NAME && !IsPackageProgram(setupCommand, SetupProgramLength(setupCommand)))) {
        owner = SETUP_PROGRAM_OF_SYSTEM;
        directory = WorkDir[0] ? WorkDir : NULL;
        folder = "";
        if (form == SETUP_PROGRAM_NAME) {
            folder = system;
            if (!GetSystemPath(system, ""))
                owner = -1;
        }
    }
    // A line that does not fit is not cut (a cut line would run the program
    // with arguments it was never given): the start is given up instead. The
    // arguments are ANSI text: a double-byte character is one character to
    // the quoting.
    if (owner >= 0 && BuildSetupCommandLine(commandLine, sizeof commandLine, owner, folder, setupCommand, g_argc,
                                            g_argv, IsLeadByte))
        result = RunAndWait(commandLine, g_hProgressDlg, directory);

    // A program that never started leaves the run's folder as the run made
    // it: it goes whole, as after any failure before the program. When the
    // end of the Windows session has removed the files while the program
    // ran, what it still used then goes now.
    if (g_bRunEnded)
        RemoveExtractedFiles();
    else
        CleanUpRun();

    if (result != 0)
        ReportMessage(g_hProgressDlg, IDS_START_FAILED, MB_OK, (int)result);
}
