/* faults.exe: the misbehaving programs of the fault tests.
 *
 *   faults.exe crash          writes through a null pointer (a setup program
 *                             that crashes)
 *   faults.exe hang           writes its process id to FAULTS_PIDFILE, then
 *                             sleeps until it is killed
 *   faults.exe spawn          starts itself with "linger" and exits at once
 *                             (a setup program whose child outlives it)
 *   faults.exe linger         writes "started" to FAULTS_CHILDFILE, sleeps
 *                             FAULTS_LINGER_MS (default 4000), writes "done"
 *   faults.exe kill PID CODE  ends process PID with exit code CODE
 *   faults.exe hold PATH MS   opens PATH (made if missing) for reading and
 *                             writing with no sharing, prints "HELD", keeps it
 *                             MS milliseconds, prints "RELEASED"
 *   faults.exe write PATH MS  the same, but the way a stub writes its
 *                             temporary archive: others may read; and it
 *                             writes 4096 bytes of 'h' first
 *   faults.exe lock NAME MS   owns the named mutex NAME, prints "HELD", keeps
 *                             it MS milliseconds, prints "RELEASED" (a run
 *                             that holds the lock of the stubs' moves)
 *   faults.exe window         makes and destroys a window, as any GUI program
 *                             does at start-up, and protects nothing: what a
 *                             DLL planted beside it can do to such a program
 *
 * Leading arguments that begin with '-' are skipped: a stub puts its own
 * arguments before the ones its setup command carries.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static void AppendLine(const char* variable, const char* text)
{
    char path[MAX_PATH];
    DWORD length = GetEnvironmentVariableA(variable, path, sizeof(path));
    FILE* file;
    if (length == 0 || length >= sizeof(path))
        return;
    file = fopen(path, "a");
    if (!file)
        return;
    fprintf(file, "%s\n", text);
    fclose(file);
}

static int Spawn(void)
{
    char self[MAX_PATH];
    char commandLine[MAX_PATH + 16];
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    DWORD length = GetModuleFileNameA(NULL, self, sizeof(self));
    if (length == 0 || length >= sizeof(self))
        return 2;
    snprintf(commandLine, sizeof(commandLine), "\"%s\" linger", self);
    /* The child keeps none of the parent's standard handles: a test that
     * reads the stub's output must see it end when the stub does. */
    memset(&startup, 0, sizeof(startup));
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    if (!CreateProcessA(NULL, commandLine, NULL, NULL, FALSE, DETACHED_PROCESS, NULL, NULL, &startup, &process))
        return 3;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}

static int Linger(void)
{
    char value[32];
    DWORD ms = 4000;
    DWORD length = GetEnvironmentVariableA("FAULTS_LINGER_MS", value, sizeof(value));
    if (length && length < sizeof(value))
        ms = (DWORD)strtoul(value, NULL, 10);
    AppendLine("FAULTS_CHILDFILE", "started");
    Sleep(ms);
    AppendLine("FAULTS_CHILDFILE", "done");
    return 0;
}

static int Hold(const char* path, DWORD ms, int asWriter)
{
    HANDLE file = asWriter ? CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, 0, NULL)
                           : CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_ALWAYS, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        printf("FAILED %lu\n", (unsigned long)GetLastError());
        return 2;
    }
    if (asWriter) {
        char block[4096];
        DWORD written = 0;
        memset(block, 'h', sizeof(block));
        WriteFile(file, block, sizeof(block), &written, NULL);
    }
    printf("HELD\n");
    fflush(stdout);
    Sleep(ms);
    CloseHandle(file);
    printf("RELEASED\n");
    fflush(stdout);
    return 0;
}

static int Lock(const char* name, DWORD ms)
{
    HANDLE mutex = CreateMutexA(NULL, FALSE, name);
    DWORD waited = mutex ? WaitForSingleObject(mutex, INFINITE) : WAIT_FAILED;
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        printf("FAILED %lu\n", (unsigned long)GetLastError());
        return 2;
    }
    printf("HELD\n");
    fflush(stdout);
    Sleep(ms);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    printf("RELEASED\n");
    fflush(stdout);
    return 0;
}

int main(int argc, char** argv)
{
    while (argc >= 2 && argv[1][0] == '-') {
        argv++;
        argc--;
    }
    if (argc >= 2 && !strcmp(argv[1], "crash")) {
        volatile int* nowhere = NULL;
        *nowhere = 1;
        return 0;
    }
    if (argc >= 2 && !strcmp(argv[1], "hang")) {
        char pid[32];
        snprintf(pid, sizeof(pid), "%lu", (unsigned long)GetCurrentProcessId());
        AppendLine("FAULTS_PIDFILE", pid);
        Sleep(INFINITE);
        return 0;
    }
    if (argc >= 2 && !strcmp(argv[1], "window")) {
        HWND window = CreateWindowExA(0, "STATIC", "faults", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, NULL, NULL,
                                      GetModuleHandleA(NULL), NULL);
        if (window)
            DestroyWindow(window);
        return 0;
    }
    if (argc >= 2 && !strcmp(argv[1], "spawn"))
        return Spawn();
    if (argc >= 2 && !strcmp(argv[1], "linger"))
        return Linger();
    if (argc >= 4 && !strcmp(argv[1], "kill")) {
        HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, (DWORD)strtoul(argv[2], NULL, 10));
        if (!process || !TerminateProcess(process, (UINT)strtoul(argv[3], NULL, 10)))
            return 2;
        CloseHandle(process);
        return 0;
    }
    if (argc >= 4 && (!strcmp(argv[1], "hold") || !strcmp(argv[1], "write")))
        return Hold(argv[2], (DWORD)strtoul(argv[3], NULL, 10), !strcmp(argv[1], "write"));
    if (argc >= 4 && !strcmp(argv[1], "lock"))
        return Lock(argv[2], (DWORD)strtoul(argv[3], NULL, 10));
    fprintf(stderr, "usage: faults.exe crash|hang|window|spawn|linger|kill PID CODE|hold|write PATH MS|lock NAME MS\n");
    return 2;
}
