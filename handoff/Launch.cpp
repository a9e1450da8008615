// The hand-off to the package's setup program: the command line is built
// from the working directory, the setup command and the stub's own
// arguments; the program is started, waited for (and then the "zvdelete"
// window), and what the package extracted is removed.
#include <windows.h>
#include <direct.h>
#include <shellapi.h>
#include <string.h>

#include "handoff/Launch.h"
#include "package/Remove.h"
#include "resources/resource.h"
#include "shell/Globals.h"
#include "shell/Messages.h"
#include "shell/Window.h"

int g_bSetupRan;
DWORD g_dwSetupExitCode;
CreateProcessFunction g_pfnCreateProcessA;

enum {
    // The writable copy that CreateProcessA may modify.
    PROCESS_COMMAND_BUFFER_SIZE = MAX_PATH,
    PROCESS_WAIT_MS = 200,
    ZVDELETE_WAIT_MS = 5000,
    // The stub's exit code when the setup program could not be started
    // (ERROR_INSTALL_FAILURE).
    SETUP_START_FAILED_EXIT_CODE = 1603,
    // ERROR_ELEVATION_REQUIRED, which the headers for Windows XP (the
    // stub's target) lack: CreateProcessA's answer, since Vista, for a
    // program whose manifest asks for more rights than its caller has.
    START_NEEDS_ELEVATION = 740
};

static const char ZVDELETE_CLASS[] = "zvdelete";
static const char SMS_OPTION[] = " -sms";

// Appends text to the command line being built; 0 when it would not fit
// (the line is then left as it was before the call).
static int AppendText(char* line, int size, int* used, const char* text, int length)
{
    if (length > size - 1 - *used)
        return 0;
    memcpy(line + *used, text, length);
    *used += length;
    line[*used] = '\0';
    return 1;
}

static int AppendChar(char* line, int size, int* used, char ch)
{
    return AppendText(line, size, used, &ch, 1);
}

// An argument that the runtime would split differently, or drop, when passed
// bare: one holding blanks or quotes, or an empty one.
static int NeedsQuotes(const char* argument)
{
    if (argument[0] == '\0')
        return 1;
    return strpbrk(argument, " \t\n\v\"") != NULL;
}

// Appends an argument in quotes by the rules with which the runtime and
// CommandLineToArgvW split a command line: backslashes count literally
// unless they precede a quote, where each is doubled and the quote escaped;
// backslashes before the closing quote are doubled too.
static int AppendQuoted(char* line, int size, int* used, const char* argument)
{
    if (!AppendChar(line, size, used, '"'))
        return 0;
    for (const char* p = argument;; ++p) {
        int backslashes = 0;
        while (*p == '\\') {
            ++backslashes;
            ++p;
        }
        int copies = backslashes;
        if (*p == '\0' || *p == '"')
            copies = backslashes * 2;
        for (int i = 0; i < copies; ++i) {
            if (!AppendChar(line, size, used, '\\'))
                return 0;
        }
        if (*p == '\0')
            break;
        if (*p == '"' && !AppendChar(line, size, used, '\\'))
            return 0;
        if (!AppendChar(line, size, used, *p))
            return 0;
    }
    return AppendChar(line, size, used, '"');
}

int BuildSetupCommandLine(char* line, int size, const char* workDir, const char* setupCommand,
                          int argc, char** argv)
{
    int used = 0;
    line[0] = '\0';

    // The program part ends at the first space; the rest, space included,
    // is the package's own argument tail.
    const char* tail = strchr(setupCommand, ' ');
    int programLength = tail ? (int)(tail - setupCommand) : (int)strlen(setupCommand);
    int workDirLength = (int)strlen(workDir);

    // The program part ends before the first space, so a blank in the
    // program path can only come from the working directory.
    int quoteProgram = strchr(workDir, ' ') != NULL;
    if (quoteProgram && !AppendChar(line, size, &used, '"'))
        goto too_long;
    if (!AppendText(line, size, &used, workDir, workDirLength)
        || !AppendText(line, size, &used, setupCommand, programLength))
        goto too_long;
    if (quoteProgram && !AppendChar(line, size, &used, '"'))
        goto too_long;

    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        // The password option never reaches the setup program.
        if (argument[0] == '-' && argument[1] == 'p')
            continue;
        if (!AppendChar(line, size, &used, ' '))
            goto too_long;
        int fits = NeedsQuotes(argument) ? AppendQuoted(line, size, &used, argument)
                                         : AppendText(line, size, &used, argument, (int)strlen(argument));
        if (!fits)
            goto too_long;
    }

    if (tail && !AppendText(line, size, &used, tail, (int)strlen(tail)))
        goto too_long;

    {
        char upper[COMMAND_LINE_BUFFER_SIZE];
        lstrcpynA(upper, setupCommand, sizeof upper);
        _strupr(upper);
        if (strstr(upper, "SETUP.EXE") && !AppendText(line, size, &used, SMS_OPTION, sizeof SMS_OPTION - 1))
            goto too_long;
    }
    return 1;

too_long:
    line[0] = '\0';
    return 0;
}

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

// SHELL32 is loaded only here, for the rare program that needs elevation:
// imported, it would cost every run about 1 MB of memory and its start-up.
// It comes from the system folder by its full path, never from beside the
// package.
static ShellExecuteExAProc LoadShellExecuteEx(void)
{
    static const char NAME[] = "\\shell32.dll";
    char path[MAX_PATH];
    UINT length = GetSystemDirectoryA(path, MAX_PATH);
    if (length == 0 || length + sizeof NAME > MAX_PATH)
        return NULL;
    lstrcatA(path, NAME);
    HMODULE shell = LoadLibraryA(path);
    return shell ? (ShellExecuteExAProc)(void*)GetProcAddress(shell, "ShellExecuteExA") : NULL;
}

// The second start, for a program that needs elevation: through the shell's
// "runas" verb, which shows the elevation prompt. The prompt belongs to
// owner. The shell shows no box of its own on failure: the stub reports it
// (or logs it in silent mode) with string 4.
static DWORD StartElevated(char* line, HWND owner, HANDLE* process)
{
    char* program;
    char* arguments;
    SplitProgram(line, &program, &arguments);

    // Given, not left to the shell: an elevated program would otherwise
    // start in the system folder rather than, as CreateProcessA starts it,
    // in the stub's current directory.
    char directory[MAX_PATH];
    int known = _getcwd(directory, sizeof directory) != NULL;

    SHELLEXECUTEINFOA execute;
    memset(&execute, 0, sizeof execute);
    execute.cbSize = sizeof execute;
    execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    execute.hwnd = owner;
    execute.lpVerb = "runas";
    execute.lpFile = program;
    execute.lpParameters = arguments[0] != '\0' ? arguments : NULL;
    execute.lpDirectory = known ? directory : NULL;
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

DWORD RunAndWait(const char* commandLine, HWND hideWindow)
{
    char writable[PROCESS_COMMAND_BUFFER_SIZE];
    if (lstrlenA(commandLine) >= PROCESS_COMMAND_BUFFER_SIZE)
        return ERROR_FILENAME_EXCED_RANGE;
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
    if (createProcess(NULL, writable, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &started)) {
        thread = started.hThread;
        process = started.hProcess;
    } else {
        DWORD error = GetLastError();
        if (error != START_NEEDS_ELEVATION)
            return error;
        lstrcpynA(writable, commandLine, sizeof writable);
        error = StartElevated(writable, hideWindow, &process);
        if (error != 0)
            return error;
    }

    ShowWindow(hideWindow, SW_HIDE);

    // The program's own result becomes the stub's, so that a failure or a
    // needed restart (3010) reaches whoever started the stub. A shell start
    // that gave no process handle cannot be waited for or asked. The queue
    // is drained while waiting, so that the stub's windows stay responsive
    // and the end of the Windows session is handled.
    DWORD exitCode = SETUP_START_FAILED_EXIT_CODE;
    if (process != NULL) {
        DWORD waited;
        do {
            DrainMessageQueue();
            waited = WaitForSingleObject(process, PROCESS_WAIT_MS);
        } while (waited == WAIT_TIMEOUT);
        if (waited != WAIT_OBJECT_0 || !GetExitCodeProcess(process, &exitCode))
            exitCode = SETUP_START_FAILED_EXIT_CODE;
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

void RunSetupProgram(const char* setupCommand)
{
    char commandLine[COMMAND_LINE_BUFFER_SIZE];
    DWORD result;

    // RunAndWait replaces the code with the program's own once it has run.
    g_bSetupRan = 1;
    g_dwSetupExitCode = SETUP_START_FAILED_EXIT_CODE;

    // A line that does not fit is not cut (a cut line would run the program
    // with arguments it was never given): the start is given up instead.
    if (BuildSetupCommandLine(commandLine, sizeof commandLine, WorkDir, setupCommand, g_argc, g_argv))
        result = RunAndWait(commandLine, g_hProgressDlg);
    else
        result = ERROR_FILENAME_EXCED_RANGE;

    RemoveExtractedFiles(g_hInstance);

    if (result != 0)
        ReportMessage(g_hProgressDlg, IDS_START_FAILED, MB_OK, (int)result);
}
