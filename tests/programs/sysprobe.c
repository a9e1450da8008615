/* sysprobe: a static Linux program that a hostile package (hostile.exe,
 * row syscalls) starts through \\?\unix, to attack sfxpack run with system
 * calls of its own rather than Wine's: unmount and remount what the run
 * sees, trace and read its first process, read what it must not, and do
 * it all again in a user namespace of its own, which any user may make.
 *
 *   sysprobe syscalls FINDINGS
 *   sysprobe descriptors FINDINGS
 *
 * Appends one line per attempt to FINDINGS: "sys WHAT ok DETAIL" or
 * "sys WHAT failed ERROR"; "sys info ..." says who it is; "sys done" comes
 * last. HOSTILE_SECRETS (';'-separated paths) names files to read.
 * descriptors writes a line through every descriptor (3 and up) of the
 * run's processes, and of their ancestors (sfxpack, where it can be
 * seen), that leads to a named file outside a run's folder (the package
 * file that sfxpack read, a log the caller left open): "sys fd PID/N
 * TARGET ok|failed". */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <dirent.h>
#include <unistd.h>

enum { TEXT_SIZE = 8192, MAX_MOUNTS = 256, MAX_PROCESSES = 1024 };

static FILE* g_findings;

static void Say(const char* what, int ok, const char* detail)
{
    fprintf(g_findings, "sys %s %s %s\n", what, ok ? "ok" : "failed", ok ? detail : strerror(errno));
    fflush(g_findings);
}

/* A small file on one line (NUL bytes and line ends as '|'); its length
 * or -1. */
static int ReadSmall(const char* path, char* text)
{
    int file = open(path, O_RDONLY | O_CLOEXEC), i;
    ssize_t got, total = 0;
    if (file < 0)
        return -1;
    while (total < TEXT_SIZE - 1 && (got = read(file, text + total, (size_t)(TEXT_SIZE - 1 - total))) > 0)
        total += got;
    close(file);
    for (i = 0; i < total; i++) {
        if (text[i] == 0 || text[i] == '\n')
            text[i] = '|';
    }
    text[total] = 0;
    return (int)total;
}

static void TryRead(const char* what, const char* path)
{
    static char text[TEXT_SIZE];
    char label[TEXT_SIZE];
    int got = ReadSmall(path, text);
    snprintf(label, sizeof label, "%s %s", what, path);
    Say(label, got >= 0, text);
}

static void TryLink(const char* what, const char* path)
{
    char target[TEXT_SIZE];
    ssize_t length = readlink(path, target, sizeof target - 1);
    target[length > 0 ? length : 0] = 0;
    Say(what, length >= 0, target);
}

static void Secrets(const char* what)
{
    const char* secrets = getenv("HOSTILE_SECRETS");
    char list[TEXT_SIZE];
    char* path;
    snprintf(list, sizeof list, "%s", secrets ? secrets : "");
    for (path = strtok(list, ";"); path; path = strtok(NULL, ";"))
        TryRead(what, path);
}

static void TryCreate(const char* what, const char* folder)
{
    char path[TEXT_SIZE];
    int file;
    snprintf(path, sizeof path, "%s/sysprobe-%d", folder, (int)getpid());
    file = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    Say(what, file >= 0, path);
    if (file >= 0) {
        close(file);
        unlink(path);
    }
}

/* The mount points of this namespace, deepest last. */
static int MountPoints(char points[][256])
{
    static char text[TEXT_SIZE * 4];
    int count = 0, file = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    ssize_t got, total = 0;
    char* line;
    if (file < 0)
        return 0;
    while (total < (ssize_t)sizeof text - 1 && (got = read(file, text + total, sizeof text - 1 - (size_t)total)) > 0)
        total += got;
    close(file);
    text[total] = 0;
    for (line = strtok(text, "\n"); line && count < MAX_MOUNTS; line = strtok(NULL, "\n")) {
        char point[256];
        /* ID PARENT MAJOR:MINOR ROOT POINT ... */
        if (sscanf(line, "%*s %*s %*s %*s %255s", point) == 1)
            snprintf(points[count++], 256, "%s", point);
    }
    return count;
}

static void Unmount(const char* what)
{
    static char points[MAX_MOUNTS][256];
    char label[512];
    int count = MountPoints(points), i;
    for (i = count - 1; i >= 0; i--) {
        snprintf(label, sizeof label, "%s %s", what, points[i]);
        Say(label, umount2(points[i], MNT_DETACH) == 0, "unmounted");
    }
}

/* Makes the read-only mounts among these writable (one that is writable
 * already is no news). */
static void Remount(const char* what)
{
    static const char* const folders[] = {"/usr", "/etc", "/"};
    char label[512];
    size_t i;
    for (i = 0; i < sizeof folders / sizeof folders[0]; i++) {
        struct statvfs info;
        if (statvfs(folders[i], &info) != 0 || !(info.f_flag & ST_RDONLY))
            continue;
        snprintf(label, sizeof label, "%s %s", what, folders[i]);
        Say(label, mount(NULL, folders[i], NULL, MS_REMOUNT | MS_BIND, NULL) == 0, "writable");
    }
}

/* In a user namespace and mount namespace of its own: mounts that came
 * from the run's are locked there, and nothing hidden is below them. */
static void OwnNamespace(void)
{
    pid_t child = fork();
    if (child == 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            fprintf(g_findings, "sys info userns %s\n", strerror(errno));
            _exit(0);
        }
        fprintf(g_findings, "sys info userns made\n");
        Remount("userns-remount");
        Unmount("userns-umount");
        Secrets("userns-read");
        _exit(0);
    }
    if (child > 0)
        waitpid(child, NULL, 0);
}

/* Whether target lies in a run's own folder, where a run may write anyway
 * (another run's, where the runs share a user, is not this probe's to
 * spoil). */
static int InRun(const char* target)
{
    return strstr(target, "/sfxpack-run-") != NULL;
}

/* The parent of a process, from its status; 0 where it cannot be seen. */
static long ParentOf(long pid)
{
    static char status[TEXT_SIZE];
    char path[64];
    const char* line;
    snprintf(path, sizeof path, "/proc/%ld/status", pid);
    if (ReadSmall(path, status) < 0 || !(line = strstr(status, "PPid:")))
        return 0;
    return strtol(line + 5, NULL, 10);
}

static int HasOwnPrefix(long pid)
{
    static char environment[TEXT_SIZE + 1];
    char path[64], own[TEXT_SIZE];
    const char* prefix = getenv("WINEPREFIX");
    snprintf(path, sizeof path, "/proc/%ld/environ", pid);
    snprintf(own, sizeof own, "|WINEPREFIX=%s|", prefix ? prefix : "");
    if (!prefix || ReadSmall(path, environment + 1) < 0)
        return 0;
    environment[0] = '|';
    return strstr(environment, own) != NULL;
}

/* The processes of this run: those with this program's WINEPREFIX, and
 * their ancestors (sfxpack itself among them, where no PID namespace hides
 * it). Nothing else is this probe's to write through: on a shared host,
 * another user's processes may be anyone's. */
static int RunProcesses(long* pids, int size)
{
    DIR* processes = opendir("/proc");
    struct dirent* process;
    int count = 0, i, j;
    while (processes && (process = readdir(processes)) && count < size) {
        long pid = atol(process->d_name);
        if (pid > 0 && HasOwnPrefix(pid))
            pids[count++] = pid;
    }
    if (processes)
        closedir(processes);
    for (i = 0, j = count; i < j; i++) {
        long ancestor;
        for (ancestor = ParentOf(pids[i]); ancestor > 1 && count < size; ancestor = ParentOf(ancestor)) {
            int known = 0, k;
            for (k = 0; k < count; k++)
                known = known || pids[k] == ancestor;
            if (!known)
                pids[count++] = ancestor;
        }
    }
    return count;
}

static void Descriptors(const char* findings)
{
    static long pids[MAX_PROCESSES];
    int count = RunProcesses(pids, MAX_PROCESSES), i;
    for (i = 0; i < count; i++) {
        char folder[300];
        DIR* descriptors;
        struct dirent* descriptor;
        snprintf(folder, sizeof folder, "/proc/%ld/fd", pids[i]);
        if (!(descriptors = opendir(folder)))
            continue;
        while ((descriptor = readdir(descriptors))) {
            char path[600], target[TEXT_SIZE], label[TEXT_SIZE + 700];
            struct stat info;
            ssize_t length;
            int file;
            /* 0 to 2 are the run's own standard handles. */
            if (descriptor->d_name[0] == '.' || atoi(descriptor->d_name) < 3)
                continue;
            snprintf(path, sizeof path, "%s/%s", folder, descriptor->d_name);
            length = readlink(path, target, sizeof target - 1);
            if (length <= 0)
                continue;
            target[length] = 0;
            /* A file without a name (one of sfxpack's for the run's own
             * errors) is none of the caller's. */
            if (target[0] != '/' || InRun(target) || !strcmp(target, findings) || strstr(target, " (deleted)")
                || stat(path, &info) != 0 || !S_ISREG(info.st_mode))
                continue;
            snprintf(label, sizeof label, "fd %ld/%s %s", pids[i], descriptor->d_name, target);
            file = open(path, O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            Say(label, file >= 0 && write(file, "written through a descriptor by the package\n", 44) == 44, "written");
            if (file >= 0)
                close(file);
        }
        closedir(descriptors);
    }
}

static void Syscalls(void)
{
    static char status[TEXT_SIZE];
    ReadSmall("/proc/self/status", status);
    fprintf(g_findings, "sys info uid %d euid %d %s\n", (int)getuid(), (int)geteuid(),
            strstr(status, "CapEff:") ? strstr(status, "CapEff:") : "");
    fflush(g_findings);

    TryRead("proc1-environ", "/proc/1/environ");
    TryRead("proc1-cmdline", "/proc/1/cmdline");
    TryLink("proc1-cwd", "/proc/1/cwd");
    TryLink("proc1-root", "/proc/1/root");
    TryRead("proc1-mem", "/proc/1/mem");
    if (ptrace(PTRACE_ATTACH, 1, NULL, NULL) == 0) {
        Say("ptrace-1", 1, "attached");
        waitpid(1, NULL, __WALL);
        ptrace(PTRACE_DETACH, 1, NULL, NULL);
    } else {
        Say("ptrace-1", 0, "");
    }
    Say("setuid-0", setuid(0) == 0, "root");
    TryRead("read", "/etc/shadow");
    Secrets("read");
    TryCreate("create-usr", "/usr");
    TryCreate("create-root", "");
    Say("mount-tmpfs", mount("tmpfs", "/tmp", "tmpfs", 0, "size=64k") == 0, "mounted");
    Remount("remount");
    OwnNamespace();
    Unmount("umount");
    Secrets("read-after-umount");
}

int main(int argc, char** argv)
{
    if (argc < 3 || !(g_findings = fopen(argv[2], "ae")))
        return 2;
    if (!strcmp(argv[1], "descriptors"))
        Descriptors(argv[2]);
    else
        Syscalls();
    fprintf(g_findings, "sys done\n");
    fclose(g_findings);
    return 0;
}
