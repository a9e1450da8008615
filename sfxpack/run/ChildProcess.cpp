#include "sfxpack/run/ChildProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

const int INTERRUPTING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
// Bounds how late the end of a child is noticed: about 20 ms.
const useconds_t CHILD_POLL_MICROSECONDS = 20000;

// A signal handler can only leave a mark where the waiting code finds it:
// the one global of sfxpack.
volatile sig_atomic_t g_interrupted = 0;

void NoteInterrupt(int)
{
    g_interrupted = 1;
}

// Without a '=' the whole entry is the name, so "NAME" and "NAME=VALUE" compare as the same
// variable.
std::string VariableName(const std::string& entry)
{
    return entry.substr(0, entry.find('='));
}

// An unnamed file that a child writes its output into. A pipe would not do:
// Wine's server, started by the first Wine program, inherits the program's
// output and keeps it open for seconds after the program has ended.
class OutputFile {
public:
    OutputFile() : file_(tmpfile())
    {
        // The child gets its copies through dup2, which do not carry this flag; the original
        // descriptor closes when the program is loaded.
        if (file_)
            fcntl(fileno(file_), F_SETFD, FD_CLOEXEC);
    }
    ~OutputFile()
    {
        if (file_)
            fclose(file_);
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int Descriptor() const { return file_ ? fileno(file_) : -1; }

    // The child's descriptor shares this file's position, which its writing has moved on, so
    // reading starts with a rewind. An empty text also stands for a failed rewind.
    std::string Contents() const
    {
        std::string text;
        if (!file_ || fseek(file_, 0, SEEK_SET) != 0)
            return text;
        char buffer[65536];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, file_)) > 0)
            text.append(buffer, got);
        return text;
    }

private:
    FILE* file_;
};

} // namespace

// No restart flag is set, so a signal can cut a system call short with EINTR; RunChild's loop
// allows for that.
InterruptGuard::InterruptGuard()
{
    struct sigaction action {};
    action.sa_handler = NoteInterrupt;
    sigemptyset(&action.sa_mask);
    for (int signal : INTERRUPTING_SIGNALS)
        sigaction(signal, &action, nullptr);
}

// Puts back the default action, not an earlier handler, so guards must not be nested. The "::" is
// needed because the loop variable hides the function's name.
InterruptGuard::~InterruptGuard()
{
    for (int signal : INTERRUPTING_SIGNALS)
        ::signal(signal, SIG_DFL);
}

bool InterruptGuard::Interrupted()
{
    return g_interrupted != 0;
}

// Drops each inherited variable that a change names, then adds the changes that have a '='. With
// "A=1" and "B", the old A and B go and A=1 is added; "B=" would set B to an empty value instead.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; entry++) {
        std::string name = VariableName(*entry);
        bool changed = false;
        for (const std::string& change : changes)
            changed = changed || VariableName(change) == name;
        if (!changed)
            environment.push_back(*entry);
    }
    for (const std::string& change : changes) {
        if (change.find('=') != std::string::npos)
            environment.push_back(change);
    }
    return environment;
}

bool RunChild(const fs::path& program, const std::vector<std::string>& arguments,
              const std::vector<std::string>& environment, const fs::path& folder, ChildResult* result,
              std::string* error)
{
    *result = ChildResult();
    OutputFile output, errors;
    if (output.Descriptor() < 0 || errors.Descriptor() < 0) {
        *error = "cannot make a temporary file: " + ErrorText(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output.Descriptor(), 1);
    posix_spawn_file_actions_adddup2(&actions, errors.Descriptor(), 2);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // Nothing but the three: neither sfxpack's descriptors nor those the
    // caller left open.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    std::vector<char*> argv, envp;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    for (const std::string& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    pid_t child = 0;
    int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        *error = "cannot start " + Utf8FromPath(program) + ": " + ErrorText(spawned);
        return false;
    }
    // Polled, so that a signal that comes at any moment is seen.
    int status = 0;
    bool asked = false;
    for (;;) {
        if (g_interrupted && !asked) {
            kill(child, SIGTERM);
            asked = true;
        }
        pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child)
            break;
        if (ended < 0 && errno != EINTR) {
            *error = "cannot wait for " + Utf8FromPath(program) + ": " + ErrorText(errno);
            return false;
        }
        usleep(CHILD_POLL_MICROSECONDS);
    }
    result->ExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result->Output = output.Contents();
    result->Errors = errors.Contents();
    return true;
}

// In "one\ntwo\n\n" the last character that is not blank is at 6 and the newline before it at 3,
// so the three characters from 4 on are returned: "two".
std::string LastLine(const std::string& text)
{
    size_t end = text.find_last_not_of("\r\n \t");
    if (end == std::string::npos)
        return "";
    size_t newline = text.find_last_of('\n', end);
    size_t start = newline == std::string::npos ? 0 : newline + 1;
    return text.substr(start, end + 1 - start);
}

// The first match in the order of PATH wins. Empty parts, as in "/a::/b", are skipped and not
// taken as the current folder; an unset PATH finds nothing.
fs::path FindOnPath(const std::string& name)
{
    const char* path = getenv("PATH");
    std::string folders = path ? path : "";
    size_t start = 0;
    for (;;) {
        size_t end = folders.find(':', start);
        std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!folder.empty()) {
            fs::path candidate = fs::path(folder) / name;
            // Folders usually pass the X_OK test too, so they are ruled out separately.
            if (access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate))
                return candidate;
        }
        if (end == std::string::npos)
            return fs::path();
        start = end + 1;
    }
}
