#include "sfxpack/run/Containment.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "format/HexText.h"
#include "sfxpack/run/Descriptor.h"

namespace {

const int REPORT_POLL_MILLISECONDS = 20;
// How long each AfterEnd program may take before it is ended.
const int AFTER_END_SECONDS = 30;
// How often the first process looks for the program's end and for the
// run's Unix processes.
const useconds_t SUPERVISE_POLL_MICROSECONDS = 20000;
// The Unix processes a report names at most: a program that starts more
// has made its point.
const size_t UNIX_PROCESSES_KEPT = 64;

// The descriptors of the run's first process: the program's standard
// input, output and error, then the channel to sfxpack, then the ones it
// opens for itself. Everything else is closed.
const int STATUS_DESCRIPTOR = 3;
const int FIRST_OWN_DESCRIPTOR = 4;

// Who the run becomes when root starts it.
const uid_t NOBODY_ID = 65534;

// The host's folders that every run sees, read-only: the system's programs,
// libraries and settings. Links among them (/bin -> usr/bin) stay links.
const char* const SYSTEM_FOLDERS[] = {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/etc"};
// Below the system's folders: the fonts' cache, which Wine reads as it
// starts (without it, every run builds one anew, which takes a second).
const char* const SYSTEM_CACHES[] = {"/var/cache/fontconfig"};
// The devices a program of the run may open.
const char* const DEVICES[] = {"null", "zero", "full", "random", "urandom", "tty"};
const char X_SOCKET_FOLDER[] = "/tmp/.X11-unix";
// Where the run's root is put together, in its own mount namespace: every
// source is open by then, so covering this folder of the host loses nothing.
const char ROOT_BUILT_AT[] = "/tmp";

// What the run's first process says to sfxpack, one line each: 'N' and the
// namespaces it made, 'G' and why there are none (a process group alone),
// 'R' and why it refused to run without them, 'E' and why it could not set
// the run up; after the program's end, 'U' and a Unix process of the run
// (its program and arguments, in hex).
void Say(char kind, std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::string line = kind + text + "\n";
    ssize_t written = write(STATUS_DESCRIPTOR, line.data(), line.size());
    (void)written;
}

[[noreturn]] void Fail(const std::string& why)
{
    Say('E', why);
    _exit(127);
}

bool WriteFileText(const std::string& path, const std::string& text)
{
    int file = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    bool written = write(file, text.data(), text.size()) == (ssize_t)text.size();
    close(file);
    return written;
}

std::string FileText(const std::string& path)
{
    std::string text;
    int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(file, buffer, sizeof buffer)) > 0)
        text.append(buffer, (size_t)got);
    close(file);
    return text;
}

std::string DescriptorPath(int descriptor)
{
    return "/proc/self/fd/" + std::to_string(descriptor);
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

// The descriptors this process inherited, put in their places: the
// program's three as 0, 1 and 2, the status channel as 3; every other one
// is closed, the caller's own among them.
void ArrangeDescriptors(int status, int input, int output, int errors)
{
    int moved[4];
    int from[4] = {input, output, errors, status};
    for (int i = 0; i < 4; i++)
        moved[i] = fcntl(from[i], F_DUPFD_CLOEXEC, 64);
    for (int i = 0; i < 4; i++) {
        if (moved[i] < 0 || dup2(moved[i], i) < 0)
            _exit(127);
    }
    fcntl(STATUS_DESCRIPTOR, F_SETFD, FD_CLOEXEC);
    close_range(FIRST_OWN_DESCRIPTOR, ~0U, 0);
}

// Overwrites the arguments and environment this process inherited from
// sfxpack, where /proc/PID/cmdline and /proc/PID/environ read them: a
// password given on sfxpack's command line, the caller's tokens.
void WipeInheritedText()
{
    std::string stat = FileText("/proc/self/stat");
    size_t end = stat.rfind(')');
    if (end == std::string::npos)
        return;
    std::istringstream fields(stat.substr(end + 1));
    std::vector<unsigned long long> values;
    std::string field;
    while (fields >> field)
        values.push_back(strtoull(field.c_str(), nullptr, 10));
    // Fields 48 to 51 of the file (arg_start, arg_end, env_start, env_end);
    // the list starts at field 3.
    if (values.size() < 49)
        return;
    for (size_t start = 45; start <= 47; start += 2) {
        char* from = (char*)(uintptr_t)values[start];
        char* to = (char*)(uintptr_t)values[start + 1];
        if (from && to > from)
            memset(from, 0, (size_t)(to - from));
    }
}

// Gives up every capability for good: the bounding set (which takes
// CAP_SETPCAP, so first), then the user where it changes (which clears
// the rest for root), the ambient set and whatever is left; then
// no-new-privileges, so that no set-user-ID program or file capability
// gives any back. Not dumpable, in /, with nothing of sfxpack's left in
// its arguments and environment: no process of the run reaches this one
// through /proc.
bool GiveUpPrivileges(const RunIdentity& identity, bool changeUser, std::string* error)
{
    for (int capability = 0; capability < 64; capability++) {
        if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0 && errno == EINVAL)
            break;
    }
    if (changeUser && (setgroups(0, nullptr) != 0 || setresgid(identity.Group, identity.Group, identity.Group) != 0
                       || setresuid(identity.User, identity.User, identity.User) != 0)) {
        *error = "cannot become user " + std::to_string(identity.User) + ": " + ErrorText(errno);
        return false;
    }
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    struct __user_cap_header_struct header {};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    struct __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] {};
    if (syscall(SYS_capset, &header, none) != 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        *error = "cannot give up its capabilities: " + ErrorText(errno);
        return false;
    }
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    if (chdir("/") != 0) {
        *error = "cannot work in /: " + ErrorText(errno);
        return false;
    }
    WipeInheritedText();
    return true;
}

// A user namespace that maps the caller's ids to the run's, for idmapped
// mounts: the folders the caller maps then belong to the run's user as
// they belong to the caller. -1 where it cannot be made.
int IdMapNamespace(const RunIdentity& identity)
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return -1;
    pid_t helper = fork();
    if (helper == 0) {
        char made = unshare(CLONE_NEWUSER) == 0 ? 'y' : 'n';
        ssize_t written = write(ready[1], &made, 1);
        (void)written;
        pause();
        _exit(0);
    }
    close(ready[1]);
    char made = 'n';
    int ns = -1;
    if (helper > 0 && read(ready[0], &made, 1) == 1 && made == 'y') {
        std::string process = "/proc/" + std::to_string(helper);
        if (WriteFileText(process + "/uid_map", std::to_string(geteuid()) + " " + std::to_string(identity.User) + " 1")
            && WriteFileText(process + "/gid_map",
                             std::to_string(getegid()) + " " + std::to_string(identity.Group) + " 1"))
            ns = open((process + "/ns/user").c_str(), O_RDONLY | O_CLOEXEC);
    }
    close(ready[0]);
    if (helper > 0) {
        kill(helper, SIGKILL);
        waitpid(helper, nullptr, 0);
    }
    return ns;
}

// The run's own root, put together in its mount namespace and then made
// its root. Every source is opened first, while the host's tree is whole.
class RunRoot {
public:
    RunRoot(const ContainedRun& run, int idMap) : run_(run), idMap_(idMap) {}

    bool Build(std::string* error);
    // What the maps got where they could not take the caller's owner.
    const std::string& Note() const { return note_; }

private:
    struct Source {
        int Descriptor;
        fs::path Inside; // where the run sees it
    };

    int Open(const fs::path& path, std::string* error);
    bool Folders(const fs::path& inside, std::string* error);
    bool Bind(int source, const fs::path& inside, bool recursive, bool readOnly, std::string* error);
    bool MapFolder(int source, const ContainedMount& map, std::string* error);
    bool ReadOnly(const fs::path& target, bool recursive, std::string* error);
    bool Devices(std::string* error);
    fs::path At(const fs::path& inside) const { return fs::path(ROOT_BUILT_AT) / inside.relative_path(); }

    const ContainedRun& run_;
    int idMap_;
    std::string note_;
    std::vector<int> opened_; // closed once the root is built
};

int RunRoot::Open(const fs::path& path, std::string* error)
{
    int descriptor = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (descriptor < 0)
        *error = "cannot open " + Utf8FromPath(path) + ": " + ErrorText(errno);
    else
        opened_.push_back(descriptor);
    return descriptor;
}

bool RunRoot::Folders(const fs::path& inside, std::string* error)
{
    std::error_code made;
    fs::create_directories(At(inside), made);
    if (made)
        *error = "cannot make " + Utf8FromPath(inside) + " in the run: " + made.message();
    return !made;
}

bool RunRoot::ReadOnly(const fs::path& target, bool recursive, std::string* error)
{
    struct mount_attr attributes {};
    attributes.attr_set = MOUNT_ATTR_RDONLY;
    if (mount_setattr(AT_FDCWD, target.c_str(), recursive ? AT_RECURSIVE : 0, &attributes, sizeof attributes) == 0)
        return true;
    // Kernels before mount_setattr: the top of the bind alone.
    if (mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY | LockedFlags(target), nullptr) == 0)
        return true;
    *error = "cannot make " + Utf8FromPath(target) + " read-only: " + ErrorText(errno);
    return false;
}

bool RunRoot::Bind(int source, const fs::path& inside, bool recursive, bool readOnly, std::string* error)
{
    fs::path target = At(inside);
    if (mount(DescriptorPath(source).c_str(), target.c_str(), nullptr, MS_BIND | (recursive ? MS_REC : 0), nullptr)
        != 0) {
        *error = "cannot bind " + Utf8FromPath(inside) + " into the run: " + ErrorText(errno);
        return false;
    }
    return !readOnly || ReadOnly(target, recursive, error);
}

// A mapped folder. Where the run's user is not the caller, an idmapped
// mount gives it the caller's rights there (what the caller owns, the run's
// user owns); where the kernel or the file system cannot, it has the rights
// of other users.
bool RunRoot::MapFolder(int source, const ContainedMount& map, std::string* error)
{
    if (idMap_ >= 0) {
        int tree = open_tree(source, "", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_EMPTY_PATH | AT_RECURSIVE);
        struct mount_attr attributes {};
        attributes.attr_set = MOUNT_ATTR_IDMAP | (map.Writable ? 0 : MOUNT_ATTR_RDONLY);
        attributes.userns_fd = (uint64_t)idMap_;
        bool mapped = tree >= 0 && mount_setattr(tree, "", AT_EMPTY_PATH | AT_RECURSIVE, &attributes, sizeof attributes) == 0
                      && move_mount(tree, "", AT_FDCWD, At(map.Inside).c_str(), MOVE_MOUNT_F_EMPTY_PATH) == 0;
        int why = errno;
        if (tree >= 0)
            close(tree);
        if (mapped)
            return true;
        note_ = "; mapped folders with the rights of other users (" + ErrorText(why) + ")";
    }
    return Bind(source, map.Inside, true, !map.Writable, error);
}

// A /dev of a few devices, each the host's own bound onto a file, and a
// /dev/shm of the run's own.
bool RunRoot::Devices(std::string* error)
{
    fs::path dev = At("/dev");
    if (!Folders("/dev", error) || mount("tmpfs", dev.c_str(), "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755,size=64k") != 0) {
        if (error->empty())
            *error = "cannot make /dev in the run: " + ErrorText(errno);
        return false;
    }
    for (const char* device : DEVICES) {
        fs::path target = dev / device;
        int placeholder = open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (placeholder >= 0)
            close(placeholder);
        if (mount((fs::path("/dev") / device).c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            // A host without the device (a container's /dev) does without it.
            unlink(target.c_str());
        }
    }
    const std::pair<const char*, const char*> links[] = {
        {"fd", "/proc/self/fd"}, {"stdin", "/proc/self/fd/0"}, {"stdout", "/proc/self/fd/1"}, {"stderr", "/proc/self/fd/2"}};
    for (const auto& [name, target] : links) {
        if (symlink(target, (dev / name).c_str()) != 0) {
            *error = std::string("cannot make /dev/") + name + " in the run: " + ErrorText(errno);
            return false;
        }
    }
    fs::path shm = dev / "shm";
    if (mkdir(shm.c_str(), 01777) != 0
        || mount("tmpfs", shm.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=64m") != 0) {
        *error = "cannot make /dev/shm in the run: " + ErrorText(errno);
        return false;
    }
    if (mount(nullptr, dev.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NOEXEC, nullptr) != 0) {
        *error = "cannot make /dev read-only: " + ErrorText(errno);
        return false;
    }
    return true;
}

bool RunRoot::Build(std::string* error)
{
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *error = "cannot make the mounts private: " + ErrorText(errno);
        return false;
    }
    // Every source, opened while the host's tree is whole.
    std::vector<Source> system;
    std::vector<std::pair<std::string, std::string>> links;
    for (const char* folder : SYSTEM_FOLDERS) {
        struct stat info {};
        if (lstat(folder, &info) != 0)
            continue;
        if (S_ISLNK(info.st_mode)) {
            std::error_code read;
            links.emplace_back(folder, fs::read_symlink(folder, read).string());
        } else if (S_ISDIR(info.st_mode)) {
            int descriptor = Open(folder, error);
            if (descriptor < 0)
                return false;
            system.push_back({descriptor, folder});
        }
    }
    std::vector<fs::path> more(std::begin(SYSTEM_CACHES), std::end(SYSTEM_CACHES));
    more.insert(more.end(), run_.SystemFolders.begin(), run_.SystemFolders.end());
    for (const fs::path& folder : more) {
        struct stat info {};
        if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            continue;
        bool covered = std::any_of(std::begin(SYSTEM_FOLDERS), std::end(SYSTEM_FOLDERS),
                                   [&](const char* known) { return Below(folder, known); });
        if (covered)
            continue;
        int descriptor = Open(folder, error);
        if (descriptor < 0)
            return false;
        system.push_back({descriptor, folder});
    }
    int own = Open(run_.Own, error);
    if (own < 0)
        return false;
    std::vector<int> maps, files;
    for (const ContainedMount& map : run_.Mounts) {
        maps.push_back(Open(map.Host, error));
        if (maps.back() < 0)
            return false;
    }
    for (const fs::path& file : run_.ReadOnlyFiles) {
        files.push_back(Open(file, error));
        if (files.back() < 0)
            return false;
    }
    int display = -1;
    struct stat info {};
    if (run_.Display && stat(X_SOCKET_FOLDER, &info) == 0 && S_ISDIR(info.st_mode)) {
        display = Open(X_SOCKET_FOLDER, error);
        if (display < 0)
            return false;
    }

    if (mount("tmpfs", ROOT_BUILT_AT, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=1m") != 0) {
        *error = std::string("cannot make the run's root: ") + ErrorText(errno);
        return false;
    }
    for (const auto& [link, target] : links) {
        if (symlink(target.c_str(), At(link).c_str()) != 0) {
            *error = "cannot make " + link + " in the run: " + ErrorText(errno);
            return false;
        }
    }
    for (const Source& folder : system) {
        if (!Folders(folder.Inside, error) || !Bind(folder.Descriptor, folder.Inside, true, true, error))
            return false;
    }
    if (!Devices(error))
        return false;
    // The /proc of the run's PID namespace alone, mounted while the host's
    // own is still in this mount namespace (a user namespace may mount one
    // only then).
    if (!Folders("/proc", error)
        || mount("proc", At("/proc").c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        if (error->empty())
            *error = "cannot mount a /proc for the run: " + ErrorText(errno);
        return false;
    }
    // /sys tells Wine about the processors; a host that keeps it from a
    // user namespace runs without it.
    std::string ignored;
    int sys = Open("/sys", &ignored);
    if (sys >= 0 && Folders("/sys", &ignored) && !Bind(sys, "/sys", true, true, &ignored))
        umount2(At("/sys").c_str(), MNT_DETACH);
    if (!Folders("/tmp", error)
        || mount("tmpfs", At("/tmp").c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=64m") != 0) {
        if (error->empty())
            *error = "cannot make /tmp in the run: " + ErrorText(errno);
        return false;
    }
    if (display >= 0 && (!Folders(X_SOCKET_FOLDER, error) || !Bind(display, X_SOCKET_FOLDER, false, true, error)))
        return false;
    if (!Folders(run_.Own, error) || !Bind(own, run_.Own, false, false, error))
        return false;
    for (size_t i = 0; i < run_.Mounts.size(); i++) {
        if (!MapFolder(maps[i], run_.Mounts[i], error))
            return false;
    }
    for (size_t i = 0; i < run_.ReadOnlyFiles.size(); i++) {
        if (!Bind(files[i], run_.ReadOnlyFiles[i], false, true, error))
            return false;
    }

    // The root it was built in becomes the run's, and the host's goes.
    if (chdir(ROOT_BUILT_AT) != 0 || syscall(SYS_pivot_root, ".", ".") != 0 || umount2(".", MNT_DETACH) != 0
        || chdir("/") != 0) {
        *error = "cannot make the run's root its own: " + ErrorText(errno);
        return false;
    }
    if (mount(nullptr, "/", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0) {
        *error = "cannot make the run's root read-only: " + ErrorText(errno);
        return false;
    }
    // Nothing of the host's tree stays open in the run's first process.
    for (int descriptor : opened_)
        close(descriptor);
    opened_.clear();
    if (idMap_ >= 0)
        close(idMap_);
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
            const std::vector<std::string>& environment, int input, int output, int errors)
{
    std::vector<char*> argv = Pointers(arguments), envp = Pointers(environment);
    pid_t child = fork();
    if (child != 0)
        return child;
    if ((input != 0 && dup2(input, 0) < 0) || (output != 1 && dup2(output, 1) < 0) || (errors != 2 && dup2(errors, 2) < 0))
        _exit(127);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
}

int ExitStatusOf(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The Unix processes of the run's PID namespace, looked at again and again
// while the program runs: each process by its number and start time, with
// what it last ran. Wine's own (their program in one of Wine's folders) are
// no news.
class UnixProcessWatch {
public:
    explicit UnixProcessWatch(const std::vector<fs::path>& ownPrograms) : ownPrograms_(ownPrograms) {}

    void Look();
    // Says each one that is not Wine's to sfxpack.
    void Tell() const;

private:
    struct Seen {
        std::string Program;
        std::vector<std::string> Arguments;
    };

    const std::vector<fs::path>& ownPrograms_;
    std::map<std::pair<long, std::string>, Seen> seen_;
};

void UnixProcessWatch::Look()
{
    DIR* folder = opendir("/proc");
    if (!folder)
        return;
    while (struct dirent* entry = readdir(folder)) {
        char* end = nullptr;
        long pid = strtol(entry->d_name, &end, 10);
        if (pid <= 1 || *end)
            continue;
        std::string process = std::string("/proc/") + entry->d_name;
        std::string stat = FileText(process + "/stat");
        size_t name = stat.rfind(')');
        if (name == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(name + 1));
        std::string field, started;
        for (int i = 3; i <= 22 && fields >> field; i++)
            started = field; // field 22: the start time
        auto key = std::make_pair(pid, started);
        if (seen_.size() >= UNIX_PROCESSES_KEPT && !seen_.count(key))
            continue;
        Seen& now = seen_[key];
        std::error_code error;
        fs::path program = fs::read_symlink(process + "/exe", error);
        if (!error)
            now.Program = program.string();
        std::string arguments = FileText(process + "/cmdline");
        if (!arguments.empty()) {
            now.Arguments.clear();
            for (size_t start = 0; start < arguments.size();) {
                size_t stop = arguments.find('\0', start);
                if (stop == std::string::npos)
                    stop = arguments.size();
                now.Arguments.push_back(arguments.substr(start, stop - start));
                start = stop + 1;
            }
        }
    }
    closedir(folder);
}

void UnixProcessWatch::Tell() const
{
    for (const auto& [key, process] : seen_) {
        fs::path program(process.Program);
        bool wines = !process.Program.empty()
                     && std::any_of(ownPrograms_.begin(), ownPrograms_.end(),
                                    [&](const fs::path& folder) { return program.parent_path() == folder; });
        if (wines || (process.Program.empty() && process.Arguments.empty()))
            continue;
        std::string line = process.Program.empty() ? "-" : HexOf(process.Program);
        for (const std::string& argument : process.Arguments)
            line += " " + (argument.empty() ? std::string("-") : HexOf(argument));
        Say('U', line);
    }
}

// Waits for the program, reaping every other process that ends meanwhile
// (the namespace's init is every orphan's parent) and, where watch is
// given, looking at the run's Unix processes; after limitSeconds (0: none)
// the program is killed.
int WaitFor(pid_t child, int limitSeconds, UnixProcessWatch* watch)
{
    long rounds = limitSeconds * (long)(1000000 / SUPERVISE_POLL_MICROSECONDS);
    for (long round = 0;; round++) {
        int status = 0;
        pid_t ended = waitpid(-1, &status, WNOHANG);
        if (ended == child)
            return ExitStatusOf(status);
        if (ended < 0 && errno == ECHILD)
            return 127;
        if (ended > 0)
            continue;
        if (watch)
            watch->Look();
        if (limitSeconds && round == rounds)
            kill(child, SIGKILL);
        usleep(SUPERVISE_POLL_MICROSECONDS);
    }
}

// The run's first process, once the run is set up: starts the program,
// waits for it, runs the AfterEnd programs, tells sfxpack what Unix
// processes it saw, and ends with the program's exit status. In a PID
// namespace its end ends every process left in it.
[[noreturn]] void Supervise(const ContainedRun& run, bool watchUnixProcesses)
{
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    UnixProcessWatch watch(run.OwnPrograms);
    pid_t program = Start(run.Program, run.Arguments, run.Environment, 0, 1, 2);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
    }
    int status = program < 0 ? 127 : WaitFor(program, 0, watchUnixProcesses ? &watch : nullptr);
    if (watchUnixProcesses) {
        watch.Look();
        watch.Tell();
    }
    for (const std::vector<std::string>& after : run.AfterEnd) {
        pid_t child = Start(after[0], std::vector<std::string>(after.begin() + 1, after.end()), run.Environment, 0,
                            1, 2);
        if (child > 0)
            WaitFor(child, AFTER_END_SECONDS, nullptr);
    }
    _exit(status);
}

// Where no namespace can be had (or a test asks for none): a process group
// of its own, and root's run still as the unprivileged user.
[[noreturn]] void RunWithoutNamespaces(const ContainedRun& run, const std::string& why)
{
    if (run.RequireNamespaces) {
        Say('R', why);
        _exit(127);
    }
    std::string error;
    if (!GiveUpPrivileges(run.Identity, run.Identity.Changed(), &error))
        Fail(error);
    Say('G', why);
    Supervise(run, false);
}

const int NAMESPACES = CLONE_NEWPID | CLONE_NEWNS;

// Makes the namespaces; *user says whether a user namespace came with them,
// for the user *uid and group *gid. Root's come without one, so that the
// mounts are root's and no process of the run can undo them; a caller
// without root needs one. Root without the capability (as in some
// containers) becomes the run's user first.
bool MakeNamespaces(const RunIdentity& identity, bool* user, bool* becameUser, uid_t* uid, gid_t* gid,
                    std::string* why)
{
    *user = *becameUser = false;
    if (geteuid() == 0 && unshare(NAMESPACES) == 0)
        return true;
    if (geteuid() == 0 && identity.Changed()) {
        *becameUser = setgroups(0, nullptr) == 0 && setresgid(identity.Group, identity.Group, identity.Group) == 0
                      && setresuid(identity.User, identity.User, identity.User) == 0;
    }
    *user = true;
    *uid = geteuid();
    *gid = getegid();
    if (unshare(NAMESPACES | CLONE_NEWUSER) != 0) {
        *why = "cannot make namespaces: " + ErrorText(errno);
        return false;
    }
    return true;
}

[[noreturn]] void StartRun(const ContainedRun& run, int status, int input, int output, int errors)
{
    setpgid(0, 0);
    ArrangeDescriptors(status, input, output, errors);
    if (chdir("/") != 0)
        Fail("cannot work in /: " + ErrorText(errno));
    if (!run.WithoutNamespaces.empty())
        RunWithoutNamespaces(run, run.WithoutNamespaces);
    uid_t uid = geteuid();
    gid_t gid = getegid();
    int idMap = run.Identity.Changed() && uid == 0 && !run.Mounts.empty() ? IdMapNamespace(run.Identity) : -1;
    bool user = false, becameUser = false;
    std::string why;
    if (!MakeNamespaces(run.Identity, &user, &becameUser, &uid, &gid, &why))
        RunWithoutNamespaces(run, why);
    if (user) {
        if (!WriteFileText("/proc/self/setgroups", "deny")
            || !WriteFileText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1")
            || !WriteFileText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
            Fail("cannot map the user into its namespace: " + ErrorText(errno));
    }
    pid_t init = fork();
    if (init < 0)
        Fail("cannot start: " + ErrorText(errno));
    if (init == 0) {
        RunRoot root(run, idMap);
        std::string error;
        if (!root.Build(&error))
            Fail(error);
        bool changeUser = run.Identity.Changed() && !becameUser && !user;
        if (!GiveUpPrivileges(run.Identity, changeUser, &error))
            Fail(error);
        std::string as = changeUser || becameUser ? ", as " + run.Identity.Name : "";
        Say('N', std::string("PID and mount namespaces") + (user ? " in a user namespace" : "") + as + root.Note());
        Supervise(run, true);
    }
    // This process holds nothing the run needs.
    for (int descriptor = 0; descriptor < FIRST_OWN_DESCRIPTOR; descriptor++)
        close(descriptor);
    if (idMap >= 0)
        close(idMap);
    int ended = 0;
    while (waitpid(init, &ended, 0) < 0 && errno == EINTR) {
    }
    _exit(ExitStatusOf(ended));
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

// The first line of the status channel, which comes before the program
// starts (or the end, when the run could not start).
std::string ReadFirstLine(int descriptor)
{
    std::string line;
    char c;
    for (;;) {
        ssize_t got = read(descriptor, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || c == '\n')
            return line;
        line += c;
    }
}

// Hex fields as Say('U') writes them; "-" is an empty text.
std::string Unhex(const std::string& hex)
{
    if (hex == "-")
        return "";
    std::string bytes(hex.size() / 2, '\0');
    return DecodeHex(hex.data(), hex.size(), &bytes[0]) < 0 ? std::string() : bytes;
}

std::vector<UnixProcess> ParseUnixProcesses(const std::string& said)
{
    std::vector<UnixProcess> processes;
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] != 'U')
            continue;
        std::istringstream fields(line.substr(1));
        std::string field;
        UnixProcess process;
        if (!(fields >> field))
            continue;
        process.Program = Unhex(field);
        while (fields >> field)
            process.Arguments.push_back(Unhex(field));
        processes.push_back(std::move(process));
    }
    return processes;
}

// What sfxpack and the run's first process share: a socket for the
// program's standard output, a pipe for its standard input (written whole
// before the start: a line or two), a pipe for the first process's reports
// (Say), and a file for the program's standard error.
struct RunChannels {
    Descriptor Ours, Theirs; // the output's two ends
    Descriptor InputRead, InputWrite;
    Descriptor StatusRead, StatusWrite;
    FILE* Errors = nullptr;

    RunChannels() = default;
    ~RunChannels()
    {
        if (Errors)
            fclose(Errors);
    }
    RunChannels(const RunChannels&) = delete;
    RunChannels& operator=(const RunChannels&) = delete;

    bool Open(const std::string& input, std::string* error);
    // Once the child has them: sfxpack keeps its own ends alone.
    void CloseTheChildsEnds()
    {
        StatusWrite.Close();
        InputRead.Close();
        Theirs.Close();
    }
};

bool RunChannels::Open(const std::string& input, std::string* error)
{
    int report[2], in[2], status[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, report) != 0) {
        *error = "cannot make a socket: " + ErrorText(errno);
        return false;
    }
    Ours.Value = report[0];
    Theirs.Value = report[1];
    if (pipe2(in, O_CLOEXEC) != 0) {
        *error = "cannot make a pipe: " + ErrorText(errno);
        return false;
    }
    InputRead.Value = in[0];
    InputWrite.Value = in[1];
    if (pipe2(status, O_CLOEXEC) != 0) {
        *error = "cannot make a pipe: " + ErrorText(errno);
        return false;
    }
    StatusRead.Value = status[0];
    StatusWrite.Value = status[1];
    if (write(InputWrite.Value, input.data(), input.size()) != (ssize_t)input.size()) {
        *error = "cannot write the program's input: " + ErrorText(errno);
        return false;
    }
    InputWrite.Close();
    Errors = tmpfile();
    if (!Errors) {
        *error = "cannot make a temporary file: " + ErrorText(errno);
        return false;
    }
    fcntl(fileno(Errors), F_SETFD, FD_CLOEXEC);
    return true;
}

// Reads the program's output into *output and the first process's later
// reports into *later until the child has ended (true) or cannot be waited
// for (false, with *error). An interrupt kills the run's group; the child
// is left unreaped, so that its group's number cannot pass to another
// process before the last kill.
bool WatchRun(pid_t child, const fs::path& program, RunChannels* channels, std::string* output, std::string* later,
              std::string* error)
{
    bool asked = false;
    fcntl(channels->Ours.Value, F_SETFL, O_NONBLOCK);
    fcntl(channels->StatusRead.Value, F_SETFL, O_NONBLOCK);
    for (;;) {
        if (InterruptGuard::Interrupted() && !asked) {
            kill(-child, SIGKILL);
            asked = true;
        }
        siginfo_t info {};
        int waited = waitid(P_PID, (id_t)child, &info, WEXITED | WNOHANG | WNOWAIT);
        bool ended = waited == 0 && info.si_pid == child;
        if (waited < 0 && errno != EINTR) {
            *error = "cannot wait for " + Utf8FromPath(program) + ": " + ErrorText(errno);
            return false;
        }
        struct pollfd wait[2] = {{channels->Ours.Value, POLLIN, 0}, {channels->StatusRead.Value, POLLIN, 0}};
        if (poll(wait, 2, ended ? 0 : REPORT_POLL_MILLISECONDS) > 0) {
            char buffer[65536];
            ssize_t got = read(channels->StatusRead.Value, buffer, sizeof buffer);
            if (got > 0)
                later->append(buffer, (size_t)got);
            got = read(channels->Ours.Value, buffer, sizeof buffer);
            if (got > 0) {
                output->append(buffer, (size_t)got);
                continue;
            }
        }
        if (ended)
            return true;
    }
}

// The run's result from the first process's first report (said) and the
// child's status: false with *error when the run could not be set up, was
// refused, or never reported.
bool Outcome(const ContainedRun& run, const std::string& said, int exitStatus, ContainedResult* result,
             std::string* error)
{
    if (!said.empty() && said[0] == 'E') {
        *error = said.substr(1);
        return false;
    }
    if (result->Refused) {
        *error = result->Unavailable;
        return false;
    }
    if (said.empty()) {
        *error = "cannot start " + Utf8FromPath(run.Program);
        return false;
    }
    result->ExitStatus = ExitStatusOf(exitStatus);
    return true;
}

} // namespace

bool RunIdentity::Changed() const
{
    return User != geteuid() || Group != getegid();
}

RunIdentity RunIdentity::ForThisCaller()
{
    RunIdentity identity{geteuid(), getegid(), ""};
    if (identity.User != 0)
        return identity;
    struct passwd* nobody = getpwnam("nobody");
    identity.User = nobody ? nobody->pw_uid : NOBODY_ID;
    identity.Group = nobody ? nobody->pw_gid : NOBODY_ID;
    if (identity.User == 0)
        identity.User = identity.Group = NOBODY_ID;
    identity.Name = "nobody";
    return identity;
}

bool NamespacesAvailable(std::string* why)
{
    int said[2];
    if (pipe2(said, O_CLOEXEC) != 0) {
        *why = "cannot make a pipe: " + ErrorText(errno);
        return false;
    }
    pid_t probe = fork();
    if (probe == 0) {
        // As a run makes them, and a /proc for the PID namespace, which
        // some hosts (a container's masked /proc) refuse.
        bool user = false, becameUser = false;
        uid_t uid = 0;
        gid_t gid = 0;
        std::string text;
        bool made = MakeNamespaces(RunIdentity::ForThisCaller(), &user, &becameUser, &uid, &gid, &text);
        if (made && user
            && (!WriteFileText("/proc/self/setgroups", "deny")
                || !WriteFileText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1")
                || !WriteFileText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))) {
            made = false;
            text = "cannot map the user into its namespace: " + ErrorText(errno);
        }
        pid_t init = made ? fork() : -1;
        if (init == 0) {
            bool mounted = mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                           && mount("proc", ROOT_BUILT_AT, "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
            _exit(mounted ? 0 : errno);
        }
        int status = 0;
        if (init > 0 && (waitpid(init, &status, 0) != init || !WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
            made = false;
            text = "cannot mount a /proc for a PID namespace: " + ErrorText(WIFEXITED(status) ? WEXITSTATUS(status) : 0);
        }
        if (!made) {
            ssize_t written = write(said[1], text.data(), text.size());
            (void)written;
        }
        _exit(made ? 0 : 1);
    }
    close(said[1]);
    int status = 0;
    std::string text = ReadAll(said[0]);
    close(said[0]);
    bool available = probe > 0 && waitpid(probe, &status, 0) == probe && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!available)
        *why = text.empty() ? "cannot probe for namespaces" : text;
    return available;
}

bool RunContained(const ContainedRun& run, ContainedResult* result, std::string* error)
{
    *result = ContainedResult();
    RunChannels channels;
    if (!channels.Open(run.Input, error))
        return false;
    pid_t child = fork();
    if (child < 0) {
        *error = "cannot start " + Utf8FromPath(run.Program) + ": " + ErrorText(errno);
        return false;
    }
    if (child == 0)
        StartRun(run, channels.StatusWrite.Value, channels.InputRead.Value, channels.Theirs.Value,
                 fileno(channels.Errors));
    // The group is the child's own from its start, whichever of the two
    // sets it first.
    setpgid(child, child);
    channels.CloseTheChildsEnds();

    std::string said = ReadFirstLine(channels.StatusRead.Value);
    if (!said.empty() && said[0] == 'N')
        result->Namespaces = said.substr(1);
    else if (!said.empty() && (said[0] == 'G' || said[0] == 'R'))
        result->Unavailable = said.substr(1);
    result->Refused = !said.empty() && said[0] == 'R';

    int exitStatus = 0;
    std::string later;
    bool ended = WatchRun(child, run.Program, &channels, &result->Output, &later, error);
    // Without a PID namespace, what is left of the group ends here.
    kill(-child, SIGKILL);
    if (ended)
        waitpid(child, &exitStatus, 0);
    later += ReadAll(channels.StatusRead.Value);
    result->UnixProcesses = ParseUnixProcesses(later);
    fseek(channels.Errors, 0, SEEK_SET);
    result->Errors = ReadAll(fileno(channels.Errors));
    return ended && Outcome(run, said, exitStatus, result, error);
}
