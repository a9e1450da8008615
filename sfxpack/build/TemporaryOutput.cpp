#include "sfxpack/build/TemporaryOutput.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <system_error>

namespace {

std::string TemporaryPrefix(const fs::path& target)
{
    return "." + Utf8FromPath(target.filename()) + ".";
}

#ifndef _WIN32
// What a signal handler needs to remove the temporary file: its folder and
// its name, set before the file exists and cleared once it is renamed.
volatile sig_atomic_t g_armed = 0;
int g_folder = -1;
char g_name[4096];
const int ENDING_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};
struct sigaction g_previous[sizeof ENDING_SIGNALS / sizeof ENDING_SIGNALS[0]];
// A file past the size limit fails its write instead (EFBIG), which the
// build reports with its other problems.
struct sigaction g_previousFileSize;

// Removes the file and ends the process as the signal would have: the
// handler is reset on entry (SA_RESETHAND), so the signal raised again
// takes its default action once the handler returns.
void RemoveAndEnd(int signal)
{
    if (g_armed)
        unlinkat(g_folder, g_name, 0);
    g_armed = 0;
    raise(signal);
}

void CatchEndingSignals()
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = RemoveAndEnd;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < sizeof ENDING_SIGNALS / sizeof ENDING_SIGNALS[0]; i++)
        sigaction(ENDING_SIGNALS[i], &action, &g_previous[i]);
    action.sa_handler = SIG_IGN;
    action.sa_flags = 0;
    sigaction(SIGXFSZ, &action, &g_previousFileSize);
}

void RestoreSignals()
{
    g_armed = 0;
    for (size_t i = 0; i < sizeof ENDING_SIGNALS / sizeof ENDING_SIGNALS[0]; i++)
        sigaction(ENDING_SIGNALS[i], &g_previous[i], nullptr);
    sigaction(SIGXFSZ, &g_previousFileSize, nullptr);
}
#endif

} // namespace

// A hidden name in the target's own folder, so that the rename stays on one
// file system; the process id keeps two builds of one target apart.
TemporaryOutput::TemporaryOutput(const fs::path& target)
    : target_(target),
      path_(target.parent_path() / PathFromUtf8(TemporaryPrefix(target) + std::to_string(ProcessId()) + ".part"))
{
}

TemporaryOutput::~TemporaryOutput()
{
    std::string ignored;
#ifdef _WIN32
    file_.Close(&ignored);
    std::error_code error;
    if (opened_ && !committed_)
        fs::remove(path_, error);
#else
    if (opened_ && !committed_) {
        if (NameLeadsToFile())
            unlinkat(folder_, path_.filename().c_str(), 0);
        RestoreSignals();
    }
    file_.Close(&ignored);
    if (folder_ >= 0)
        close(folder_);
#endif
}

bool TemporaryOutput::NameLeadsToFile() const
{
#ifdef _WIN32
    return true;
#else
    struct stat open, named;
    return file_.IsOpen() && fstat(file_.Descriptor(), &open) == 0 &&
           fstatat(folder_, path_.filename().c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
#endif
}

// The temporary name is made anew, never opened through what stands there:
// in a folder that others may write to, a link planted under that name
// would otherwise have the package written through it. What a killed
// build left under the name is removed first (a link itself, not what it
// points to).
bool TemporaryOutput::Open(Failure* failure)
{
    std::string error;
#ifdef _WIN32
    std::error_code removeError;
    fs::remove(path_, removeError);
    int descriptor = _wopen(path_.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (descriptor < 0)
        error = ErrorText(errno);
#else
    fs::path folder = target_.parent_path();
    folder_ = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) {
        *failure = BadInput(Utf8FromPath(target_), "cannot open its folder: " + ErrorText(errno));
        return false;
    }
    struct stat old;
    replaces_ = fstatat(folder_, target_.filename().c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    if (replaces_) {
        mode_ = old.st_mode & 07777;
        owner_ = old.st_uid;
        group_ = old.st_gid;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode_ = 0666 & ~mask;
    }
    const std::string name = path_.filename().native();
    if (name.size() >= sizeof g_name) {
        *failure = BadInput(Utf8FromPath(target_), "cannot create: the name is too long");
        return false;
    }
    memcpy(g_name, name.c_str(), name.size() + 1);
    g_folder = folder_;
    unlinkat(folder_, name.c_str(), 0);
    CatchEndingSignals();
    g_armed = 1;
    int descriptor = openat(folder_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        error = ErrorText(errno);
        RestoreSignals();
    }
#endif
    opened_ = descriptor >= 0;
    if (opened_ && file_.Adopt(descriptor, &error, true))
        return true;
    *failure = BadInput(Utf8FromPath(target_), "cannot create: " + error);
    return false;
}

bool TemporaryOutput::Finish(int64_t size, Failure* failure)
{
    if (!file_.Truncate(size)) {
        *failure = BadInput(Utf8FromPath(target_), "cannot write: " + ErrorText(errno));
        return false;
    }
    return true;
}

bool TemporaryOutput::Commit(Failure* failure)
{
    std::string name = Utf8FromPath(target_);
    if (!file_.Flush()) {
        *failure = BadInput(name, "cannot write: " + ErrorText(errno));
        return false;
    }
    std::string refusal = RefuseToReplace(target_);
    if (!refusal.empty()) {
        *failure = BadInput(name, refusal);
        return false;
    }
    std::string error;
#ifdef _WIN32
    if (_commit(file_.Descriptor()) != 0 || !file_.Close(&error)) {
        *failure = BadInput(name, "cannot write: " + (error.empty() ? ErrorText(errno) : error));
        return false;
    }
    if (!ReplaceFileWith(path_, target_, &error)) {
        *failure = BadInput(name, error);
        return false;
    }
#else
    int descriptor = file_.Descriptor();
    // The owner first: a change of owner clears the set-id bits of the mode.
    // Where the system keeps the owner from being given, the group alone
    // may be, or neither: the mode still is.
    if (replaces_ && (owner_ != geteuid() || group_ != getegid()) && fchown(descriptor, owner_, group_) != 0)
        (void)!fchown(descriptor, (uid_t)-1, group_);
    if (fchmod(descriptor, (mode_t)mode_) != 0 || fsync(descriptor) != 0) {
        *failure = BadInput(name, "cannot write: " + ErrorText(errno));
        return false;
    }
    if (!NameLeadsToFile()) {
        *failure = BadInput(name, "its temporary file " + Utf8FromPath(path_) +
                                      " was replaced by another while the package was written; nothing is renamed");
        return false;
    }
    if (renameat(folder_, path_.filename().c_str(), folder_, target_.filename().c_str()) != 0) {
        *failure = BadInput(name, "cannot rename into place: " + ErrorText(errno));
        return false;
    }
    committed_ = true;
    RestoreSignals();
    // The rename on disk too; a folder that cannot be synced (some file
    // systems refuse) still has it.
    (void)!fsync(folder_);
    if (!file_.Close(&error)) {
        *failure = BadInput(name, "cannot write: " + error);
        return false;
    }
#endif
    committed_ = true;
    return true;
}

std::string RefuseToReplace(const fs::path& path)
{
    std::error_code error;
    fs::file_status status = fs::symlink_status(path, error);
    if (error || !fs::exists(status) || fs::is_regular_file(status))
        return std::string();
    const char* kind = fs::is_symlink(status)     ? "a symbolic link"
                       : fs::is_directory(status) ? "a folder"
                       : fs::is_fifo(status)      ? "a FIFO"
                       : fs::is_block_file(status) ? "a block device"
                       : fs::is_character_file(status) ? "a character device"
                       : fs::is_socket(status)    ? "a socket"
                                                  : "not a regular file";
    return std::string("is ") + kind + "; a package replaces only a regular file";
}

bool IsTemporaryOutputOf(const fs::path& file, const fs::path& target)
{
    std::string name = Utf8FromPath(file.filename());
    std::string prefix = TemporaryPrefix(target);
    const std::string suffix = ".part";
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    for (size_t i = prefix.size(); i < name.size() - suffix.size(); i++)
        if (name[i] < '0' || name[i] > '9')
            return false;
    std::error_code error;
    fs::path folder = file.parent_path(), targetFolder = target.parent_path();
    return fs::equivalent(folder.empty() ? "." : folder, targetFolder.empty() ? "." : targetFolder, error);
}
