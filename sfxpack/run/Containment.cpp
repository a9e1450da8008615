#include "sfxpack/run/Containment.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace {

const int REPORT_POLL_MILLISECONDS = 20;
// How long each AfterEnd program may take before it is ended.
const int AFTER_END_SECONDS = 30;
const useconds_t AFTER_END_POLL_MICROSECONDS = 20000;

struct Descriptor {
    int Value = -1;
    Descriptor() = default;
    explicit Descriptor(int value) : Value(value) {}
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    void Close()
    {
        if (Value >= 0)
            close(Value);
        Value = -1;
    }
};

// What the first process of the run says to sfxpack before anything runs:
// 'N' and the namespaces it made, 'G' and why there are none (a process
// group alone), or 'E' and why it could not set the run up.
void Say(int status, char kind, const std::string& text)
{
    std::string message = kind + text;
    ssize_t written = write(status, message.data(), message.size());
    (void)written;
    close(status);
}

bool WriteFileText(const char* path, const std::string& text)
{
    int file = open(path, O_WRONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    bool written = write(file, text.data(), text.size()) == (ssize_t)text.size();
    close(file);
    return written;
}

// The mount flags that a bind mount keeps from its source: a user
// namespace may not clear them when it makes the bind read-only.
unsigned long LockedFlags(const fs::path& path)
{
    struct statvfs info {};
    if (statvfs(path.c_str(), &info) != 0)
        return 0;
    unsigned long flags = 0;
    if (info.f_flag & ST_NOSUID)
        flags |= MS_NOSUID;
    if (info.f_flag & ST_NODEV)
        flags |= MS_NODEV;
    if (info.f_flag & ST_NOEXEC)
        flags |= MS_NOEXEC;
    if (info.f_flag & ST_NOATIME)
        flags |= MS_NOATIME;
    if (info.f_flag & ST_NODIRATIME)
        flags |= MS_NODIRATIME;
    if (info.f_flag & ST_RELATIME)
        flags |= MS_RELATIME;
    return flags;
}

bool Below(const fs::path& path, const fs::path& folder)
{
    auto mismatch = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return mismatch.first == folder.end();
}

// In the run's new mount namespace: /proc for its PID namespace, the
// mounts, the hidden folders made empty, and the run's own folder reachable
// again where a hidden folder held it. *proc says what became of /proc.
bool SetUpMounts(const ContainedRun& run, std::string* proc, std::string* error)
{
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *error = "cannot make the mounts private: " + ErrorText(errno);
        return false;
    }
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        *proc = "; the host's /proc stays visible (" + ErrorText(errno) + ")";
    for (const ContainedMount& map : run.Mounts) {
        if (mount(map.Host.c_str(), map.Inside.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0
            || (!map.Writable && mount(nullptr, map.Inside.c_str(), nullptr,
                                       MS_BIND | MS_REMOUNT | MS_RDONLY | LockedFlags(map.Host), nullptr) != 0)) {
            *error = "cannot map " + Utf8FromPath(map.Host) + ": " + ErrorText(errno);
            return false;
        }
    }
    int keep = open(run.Keep.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (keep < 0) {
        *error = "cannot open " + Utf8FromPath(run.Keep) + ": " + ErrorText(errno);
        return false;
    }
    std::vector<fs::path> hidden = run.Hidden;
    std::sort(hidden.begin(), hidden.end(), [](const fs::path& a, const fs::path& b) {
        return a.native().size() < b.native().size();
    });
    bool keepHidden = false;
    for (const fs::path& folder : hidden) {
        struct stat info {};
        if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            continue;
        if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=16m") != 0) {
            *error = "cannot hide " + Utf8FromPath(folder) + ": " + ErrorText(errno);
            close(keep);
            return false;
        }
        keepHidden = keepHidden || Below(run.Keep, folder);
    }
    if (keepHidden) {
        std::error_code made;
        fs::create_directories(run.Keep, made);
        std::string source = "/proc/self/fd/" + std::to_string(keep);
        if (made || mount(source.c_str(), run.Keep.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            *error = "cannot keep " + Utf8FromPath(run.Keep) + " reachable: "
                     + (made ? made.message() : ErrorText(errno));
            close(keep);
            return false;
        }
    }
    close(keep);
    return true;
}

std::vector<char*> Pointers(const std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (const std::string& text : texts)
        pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

pid_t Start(const fs::path& program, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment, const fs::path& folder, int input, int output, int errors)
{
    std::vector<char*> argv = Pointers(arguments), envp = Pointers(environment);
    pid_t child = fork();
    if (child != 0)
        return child;
    if (dup2(input, 0) < 0 || dup2(output, 1) < 0 || dup2(errors, 2) < 0 || chdir(folder.c_str()) != 0)
        _exit(127);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
}

// Waits for one child, reaping every other process that ends meanwhile (the
// namespace's init is every orphan's parent); after limitSeconds (0: none)
// it is killed.
int WaitFor(pid_t child, int limitSeconds)
{
    int rounds = limitSeconds * (int)(1000000 / AFTER_END_POLL_MICROSECONDS);
    for (int round = 0;; round++) {
        int status = 0;
        pid_t ended = waitpid(-1, &status, limitSeconds ? WNOHANG : 0);
        if (ended == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (ended < 0 && errno == ECHILD)
            return 127;
        if (ended <= 0 && limitSeconds) {
            if (round == rounds)
                kill(child, SIGKILL);
            usleep(AFTER_END_POLL_MICROSECONDS);
        }
    }
}

// The run's first process: starts the program, waits for it, runs the
// AfterEnd programs, and ends with the program's exit status. In a PID
// namespace its end ends every process left in it.
[[noreturn]] void Supervise(const ContainedRun& run, int input, int output, int errors)
{
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t program = Start(run.Program, run.Arguments, run.Environment, run.Folder, input, output, errors);
    close(input);
    close(output);
    int status = program < 0 ? 127 : WaitFor(program, 0);
    for (const std::vector<std::string>& after : run.AfterEnd) {
        pid_t child = Start(after[0], std::vector<std::string>(after.begin() + 1, after.end()), run.Environment,
                            run.Folder, null, null, errors);
        if (child > 0)
            WaitFor(child, AFTER_END_SECONDS);
    }
    _exit(status);
}

[[noreturn]] void StartRun(const ContainedRun& run, int status, int input, int output, int errors)
{
    setpgid(0, 0);
    uid_t uid = geteuid();
    gid_t gid = getegid();
    int flags = CLONE_NEWPID | CLONE_NEWNS;
    bool user = uid != 0;
    int unshared = unshare(flags | (user ? CLONE_NEWUSER : 0));
    if (unshared != 0 && !user) {
        user = true; // root without the capability, as in some containers
        unshared = unshare(flags | CLONE_NEWUSER);
    }
    if (unshared != 0) {
        Say(status, 'G', "cannot make namespaces: " + ErrorText(errno));
        Supervise(run, input, output, errors);
    }
    if (user && (!WriteFileText("/proc/self/setgroups", "deny")
                 || !WriteFileText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1")
                 || !WriteFileText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))) {
        Say(status, 'E', "cannot map the user into its namespace: " + ErrorText(errno));
        _exit(127);
    }
    pid_t init = fork();
    if (init < 0) {
        Say(status, 'E', "cannot start: " + ErrorText(errno));
        _exit(127);
    }
    if (init == 0) {
        std::string proc, error;
        if (!SetUpMounts(run, &proc, &error)) {
            Say(status, 'E', error);
            _exit(127);
        }
        Say(status, 'N', std::string("PID and mount namespaces") + (user ? " in a user namespace" : "") + proc);
        Supervise(run, input, output, errors);
    }
    close(status);
    close(input);
    close(output);
    int ended = 0;
    while (waitpid(init, &ended, 0) < 0 && errno == EINTR) {
    }
    _exit(WIFEXITED(ended) ? WEXITSTATUS(ended) : 128 + WTERMSIG(ended));
}

std::string ReadAll(int descriptor)
{
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t got = read(descriptor, buffer, sizeof buffer);
        if (got > 0)
            text.append(buffer, (size_t)got);
        else if (got < 0 && errno == EINTR)
            continue;
        else
            return text;
    }
}

} // namespace

bool RunContained(const ContainedRun& run, ContainedResult* result, std::string* error)
{
    *result = ContainedResult();
    int report[2], input[2], status[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, report) != 0) {
        *error = "cannot make a socket: " + ErrorText(errno);
        return false;
    }
    Descriptor ours(report[0]), theirs(report[1]);
    if (pipe2(input, O_CLOEXEC) != 0) {
        *error = "cannot make a pipe: " + ErrorText(errno);
        return false;
    }
    Descriptor inputRead(input[0]), inputWrite(input[1]);
    if (pipe2(status, O_CLOEXEC) != 0) {
        *error = "cannot make a pipe: " + ErrorText(errno);
        return false;
    }
    Descriptor statusRead(status[0]), statusWrite(status[1]);
    // The input is a line or two: the pipe holds it whole.
    if (write(inputWrite.Value, run.Input.data(), run.Input.size()) != (ssize_t)run.Input.size()) {
        *error = "cannot write the program's input: " + ErrorText(errno);
        return false;
    }
    inputWrite.Close();
    FILE* errors = tmpfile();
    if (!errors) {
        *error = "cannot make a temporary file: " + ErrorText(errno);
        return false;
    }
    fcntl(fileno(errors), F_SETFD, FD_CLOEXEC);

    pid_t child = fork();
    if (child < 0) {
        *error = "cannot start " + Utf8FromPath(run.Program) + ": " + ErrorText(errno);
        fclose(errors);
        return false;
    }
    if (child == 0)
        StartRun(run, statusWrite.Value, inputRead.Value, theirs.Value, fileno(errors));
    // The group is the child's own from its start, whichever of the two
    // sets it first.
    setpgid(child, child);
    statusWrite.Close();
    inputRead.Close();
    theirs.Close();

    std::string said = ReadAll(statusRead.Value);
    if (!said.empty() && said[0] == 'N')
        result->Namespaces = said.substr(1);
    else if (!said.empty() && said[0] == 'G')
        result->Unavailable = said.substr(1);

    int exitStatus = 0;
    bool asked = false, ended = false;
    fcntl(ours.Value, F_SETFL, O_NONBLOCK);
    for (;;) {
        if (InterruptGuard::Interrupted() && !asked) {
            kill(-child, SIGKILL);
            asked = true;
        }
        // Not reaped yet: while the child is a zombie its group's number
        // cannot pass to another process, and the kill below reaches
        // only what is left of the run's group.
        siginfo_t info {};
        int waited = waitid(P_PID, (id_t)child, &info, WEXITED | WNOHANG | WNOWAIT);
        ended = waited == 0 && info.si_pid == child;
        if (waited < 0 && errno != EINTR) {
            *error = "cannot wait for " + Utf8FromPath(run.Program) + ": " + ErrorText(errno);
            break;
        }
        struct pollfd wait {ours.Value, POLLIN, 0};
        if (poll(&wait, 1, ended ? 0 : REPORT_POLL_MILLISECONDS) > 0) {
            char buffer[65536];
            ssize_t got = read(ours.Value, buffer, sizeof buffer);
            if (got > 0) {
                result->Output.append(buffer, (size_t)got);
                continue;
            }
        }
        if (ended)
            break;
    }
    // Without a PID namespace, what is left of the group ends here.
    kill(-child, SIGKILL);
    if (ended)
        waitpid(child, &exitStatus, 0);
    fseek(errors, 0, SEEK_SET);
    result->Errors = ReadAll(fileno(errors));
    fclose(errors);
    if (!ended)
        return false;
    if (!said.empty() && said[0] == 'E') {
        *error = said.substr(1);
        return false;
    }
    if (said.empty()) {
        *error = "cannot start " + Utf8FromPath(run.Program);
        return false;
    }
    result->ExitStatus = WIFEXITED(exitStatus) ? WEXITSTATUS(exitStatus) : 128 + WTERMSIG(exitStatus);
    return true;
}
