#include "sfxpack/platform/TemporaryOutput.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

// True when name in folder still leads to the open file.
bool NameLeadsTo(const File& file, int folder, const fs::path& name)
{
    struct stat open, named;
    return file.IsOpen() && fstat(file.Descriptor(), &open) == 0 &&
           fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

} // namespace

struct TemporaryOutput::Native {
    int Folder = -1; // the target's
    unsigned Mode = 0;
    bool Replaces = false; // an existing file: its owner is kept too
    unsigned Owner = 0, Group = 0;
};

TemporaryOutput::TemporaryOutput(const fs::path& target)
    : target_(target), path_(PathFor(target)), native_(std::make_unique<Native>())
{
}

TemporaryOutput::~TemporaryOutput()
{
    std::string ignored;
    if (opened_ && !committed_) {
        if (NameLeadsTo(file_, native_->Folder, path_.filename()))
            unlinkat(native_->Folder, path_.filename().c_str(), 0);
        RestoreSignals();
    }
    file_.Close(&ignored);
    if (native_->Folder >= 0)
        close(native_->Folder);
}

// The temporary name is made anew, never opened through what stands there:
// in a folder that others may write to, a link planted under that name
// would otherwise have the package written through it. What a killed
// build left under the name is removed first (a link itself, not what it
// points to).
bool TemporaryOutput::Open(std::string* error)
{
    Native& native = *native_;
    fs::path folder = target_.parent_path();
    native.Folder = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (native.Folder < 0) {
        *error = "cannot open its folder: " + ErrorText(errno);
        return false;
    }
    struct stat old;
    native.Replaces =
        fstatat(native.Folder, target_.filename().c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    if (native.Replaces) {
        native.Mode = old.st_mode & 07777;
        native.Owner = old.st_uid;
        native.Group = old.st_gid;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        native.Mode = 0666 & ~mask;
    }
    const std::string name = path_.filename().native();
    if (name.size() >= sizeof g_name) {
        *error = "cannot create: the name is too long";
        return false;
    }
    memcpy(g_name, name.c_str(), name.size() + 1);
    g_folder = native.Folder;
    unlinkat(native.Folder, name.c_str(), 0);
    CatchEndingSignals();
    g_armed = 1;
    std::string why;
    int descriptor = openat(native.Folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        why = ErrorText(errno);
        RestoreSignals();
    }
    opened_ = descriptor >= 0;
    if (opened_ && file_.Adopt(descriptor, &why, true))
        return true;
    *error = "cannot create: " + why;
    return false;
}

bool TemporaryOutput::RenameIntoPlace(std::string* error)
{
    const Native& native = *native_;
    int descriptor = file_.Descriptor();
    // The owner first: a change of owner clears the set-id bits of the mode.
    // Where the system keeps the owner from being given, the group alone
    // may be, or neither: the mode still is.
    if (native.Replaces && (native.Owner != geteuid() || native.Group != getegid()) &&
        fchown(descriptor, native.Owner, native.Group) != 0)
        (void)!fchown(descriptor, (uid_t)-1, native.Group);
    if (fchmod(descriptor, (mode_t)native.Mode) != 0 || fsync(descriptor) != 0) {
        *error = "cannot write: " + ErrorText(errno);
        return false;
    }
    if (!NameLeadsTo(file_, native.Folder, path_.filename())) {
        *error = "its temporary file " + Utf8FromPath(path_) +
                 " was replaced by another while the package was written; nothing is renamed";
        return false;
    }
    if (renameat(native.Folder, path_.filename().c_str(), native.Folder, target_.filename().c_str()) != 0) {
        *error = "cannot rename into place: " + ErrorText(errno);
        return false;
    }
    committed_ = true;
    RestoreSignals();
    // The rename on disk too; a folder that cannot be synced (some file
    // systems refuse) still has it.
    (void)!fsync(native.Folder);
    std::string why;
    if (!file_.Close(&why)) {
        *error = "cannot write: " + why;
        return false;
    }
    return true;
}
