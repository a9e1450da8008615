#include "sfxpack/run/WinePrefix.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "sfxpack/platform/File.h"
#include "sfxpack/names/Names.h"
#include "sfxpack/run/TreeDigest.h"

namespace {

bool WriteWholeFile(const fs::path& path, const std::string& contents, std::string* error)
{
    FILE* file = fopen(path.c_str(), "wbe");
    bool written = file && fwrite(contents.data(), 1, contents.size(), file) == contents.size();
    if (file && fclose(file) != 0)
        written = false;
    if (!written)
        *error = ErrorText(errno);
    return written;
}

const char INSTALL_ADVICE_X86[] =
    "on Debian: sudo dpkg --add-architecture i386 && sudo apt-get update && sudo apt-get install wine wine32:i386";
const char INSTALL_ADVICE_X64[] = "on Debian: sudo apt-get install wine wine64";

const char* InstallAdvice(const WineTools& tools)
{
    return tools.Arch == "x86" ? INSTALL_ADVICE_X86 : INSTALL_ADVICE_X64;
}

// How long StopServer waits for the prefix's programs to end: half of it
// before they are killed, half after.
const int PROCESS_END_ROUNDS = 200;
const useconds_t PROCESS_END_POLL_MICROSECONDS = 25000;

// This user's processes whose environment holds the entry NAME=VALUE:
// every Wine program of a prefix, and its server, carry WINEPREFIX.
std::vector<pid_t> ProcessesWith(const std::string& entry)
{
    std::vector<pid_t> found;
    std::error_code error;
    for (const fs::directory_entry& process : fs::directory_iterator("/proc", error)) {
        std::string name = process.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string environment, readError;
        if (!ReadWholeFile(process.path() / "environ", &environment, &readError))
            continue;
        size_t start = 0;
        while (start < environment.size()) {
            size_t end = environment.find('\0', start);
            if (end == std::string::npos)
                end = environment.size();
            if (environment.compare(start, end - start, entry) == 0) {
                found.push_back((pid_t)std::stol(name));
                break;
            }
            start = end + 1;
        }
    }
    return found;
}

// What Wine programs get of the caller's environment: the search path, the
// locale (each variable the C library reads, by its name: a prefix would let
// LC_DEPLOY_TOKEN through) and the user's name (which names the prefix's
// profile folder), and the display where windows may appear. Nothing else:
// the caller's environment holds secrets (tokens, SFXPACK_PASSWORD) that a
// package must not read.
bool AllowedVariable(const std::string& name, bool withDisplay)
{
    static const char* const allowed[] = {
        "PATH", "LANG", "LANGUAGE", "TZ", "USER", "LOGNAME",
        "LC_ALL", "LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_COLLATE", "LC_MONETARY", "LC_MESSAGES",
        "LC_PAPER", "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"};
    for (const char* variable : allowed) {
        if (name == variable)
            return true;
    }
    return withDisplay && name == "DISPLAY";
}

// The allowed part of the caller's environment alone, the display with it
// where windows may appear (never for the Wine programs sfxpack starts
// outside a prefix).
std::vector<std::string> AllowedEnvironment(bool withDisplay = false)
{
    std::vector<std::string> environment;
    for (const std::string& entry : EnvironmentWith({})) {
        if (AllowedVariable(entry.substr(0, entry.find('=')), withDisplay))
            environment.push_back(entry);
    }
    return environment;
}

// The environment in which Wine programs run in prefix: the allowed part of
// the caller's, a home folder (home) that is not the caller's, no Mono or
// Gecko installers, no Wine messages, no menu entries or desktop files
// written outside the prefix, and Wine's own temporary files (its server's
// folder among them) in tmp, which goes with the prefix; then extra.
// The loader starts the prefix's other programs through WINELOADER.
std::vector<std::string> WineEnvironment(const WineTools& tools, const fs::path& prefix, const fs::path& tmp,
                                         const fs::path& home, bool withDisplay,
                                         const std::vector<std::string>& extra = {})
{
    std::vector<std::string> environment = AllowedEnvironment(withDisplay);
    for (const std::string& entry :
         {"WINEPREFIX=" + Utf8FromPath(prefix), "TMPDIR=" + Utf8FromPath(tmp), "HOME=" + Utf8FromPath(home),
          "WINEARCH=" + tools.WineArch, "WINELOADER=" + Utf8FromPath(tools.Loader),
          "WINESERVER=" + Utf8FromPath(tools.WineServer), std::string("WINEDEBUG=-all"),
          std::string("WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d")})
        environment.push_back(entry);
    for (const std::string& entry : extra) {
        std::string name = entry.substr(0, entry.find('='));
        environment.erase(std::remove_if(environment.begin(), environment.end(),
                                         [&](const std::string& e) { return e.substr(0, e.find('=')) == name; }),
                          environment.end());
        environment.push_back(entry);
    }
    return environment;
}

// A name for the template that changes with the Wine it was booted with
// and the prefix's architecture: "prefix-wine-8.0_Debian_8.0_repack-4_win32".
std::string TemplateName(const WineTools& tools)
{
    std::string key = tools.Version + " " + tools.WineArch;
    std::string name = "prefix";
    char separator = '-';
    for (char c : key) {
        if (isalnum((unsigned char)c) || c == '.' || c == '-') {
            if (separator)
                name += separator;
            name += c;
            separator = 0;
        } else if (name.size() > 6) {
            separator = '_';
        }
    }
    return name;
}

bool CacheFolder(fs::path* folder, Failure* failure)
{
    const char* cache = getenv("XDG_CACHE_HOME");
    const char* home = getenv("HOME");
    if (cache && *cache == '/')
        *folder = fs::path(cache) / "sfxpack";
    else if (home && *home)
        *folder = fs::path(home) / ".cache" / "sfxpack";
    else {
        *failure = BadInput("run", "neither XDG_CACHE_HOME nor HOME is set: no place for the Wine prefix");
        return false;
    }
    std::error_code error;
    fs::create_directories(*folder, error);
    if (error) {
        *failure = BadInput(Utf8FromPath(*folder), "cannot create: " + error.message());
        return false;
    }
    return true;
}

// A lock on a file, held until the object goes: exclusive, or shared with
// the other shared holders.
class FileLock {
public:
    enum Kind { EXCLUSIVE = LOCK_EX, SHARED = LOCK_SH };

    bool Take(const fs::path& path, std::string* error, Kind kind = EXCLUSIVE)
    {
        descriptor_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (descriptor_ < 0 || flock(descriptor_, kind) != 0) {
            *error = ErrorText(errno);
            return false;
        }
        return true;
    }
    ~FileLock()
    {
        if (descriptor_ >= 0)
            close(descriptor_);
    }

private:
    int descriptor_ = -1;
};

// The one user folder that Wine made in a prefix, besides Public.
std::string PrefixUser(const fs::path& prefix)
{
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(prefix / "drive_c" / "users", error)) {
        std::string name = entry.path().filename().string();
        if (name != "Public" && entry.is_directory(error))
            return name;
    }
    return "";
}

// Wine gives a prefix drives that lead into the host: Z: for the root
// folder, and maybe others for mounted volumes. A run's prefix keeps C:,
// its own drive_c, alone; the run maps what it needs as drives of its own.
bool RemoveHostDrives(const fs::path& prefix, std::string* problem)
{
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(prefix / "dosdevices", error)) {
        if (entry.path().filename() == "c:")
            continue;
        fs::remove(entry.path(), error);
        if (error) {
            *problem = Utf8FromPath(entry.path()) + ": " + error.message();
            return false;
        }
    }
    if (error) {
        *problem = Utf8FromPath(prefix / "dosdevices") + ": " + error.message();
        return false;
    }
    return true;
}

// Whether a link's target, taken from the link's folder, stays below root.
bool LinkStaysInside(const fs::path& link, const fs::path& root)
{
    std::error_code error;
    fs::path target = fs::read_symlink(link, error);
    if (error || target.is_absolute())
        return false; // an absolute one leads into the template from every copy
    fs::path reached = (link.parent_path() / target).lexically_normal();
    fs::path inside = reached.lexically_relative(root);
    return !inside.empty() && *inside.begin() != "..";
}

// A link that leads out of the prefix (Wine links folders of the profile,
// AppData's Templates among them, to the Unix home, where they need not
// exist) becomes a plain folder: the digest covers nothing outside the
// prefix, and a run must not write through it.
bool KeepLinksInside(const fs::path& prefix, std::string* problem)
{
    std::vector<fs::path> outside;
    std::error_code error;
    for (fs::recursive_directory_iterator it(prefix, error), end; !error && it != end; it.increment(error)) {
        if (it->is_symlink(error) && !LinkStaysInside(it->path(), prefix))
            outside.push_back(it->path());
    }
    for (const fs::path& link : outside) {
        fs::remove(link, error);
        if (!error)
            fs::create_directory(link, error);
        if (error) {
            *problem = Utf8FromPath(link) + ": " + error.message();
            return false;
        }
    }
    if (error) {
        *problem = error.message();
        return false;
    }
    return true;
}

// Wine links the profile's Desktop, Documents, Downloads and the like to
// the Unix home: a setup program would write through them into the real
// home. The template gets plain folders instead, and the Windows TEMP.
bool DetachFromHome(const fs::path& prefix, std::string* problem)
{
    std::string user = PrefixUser(prefix);
    if (user.empty()) {
        *problem = "the prefix has no user folder";
        return false;
    }
    fs::path profile = prefix / "drive_c" / "users" / user;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(profile, error)) {
        if (!entry.is_symlink(error))
            continue;
        fs::remove(entry.path(), error);
        if (!error)
            fs::create_directory(entry.path(), error);
        if (error) {
            *problem = Utf8FromPath(entry.path()) + ": " + error.message();
            return false;
        }
    }
    fs::create_directories(profile / "AppData" / "Local" / "Temp", error);
    if (error) {
        *problem = error.message();
        return false;
    }
    return RemoveHostDrives(prefix, problem) && KeepLinksInside(prefix, problem);
}

// The template's digest (TreeDigest.h), taken when it was booted, beside it
// in the cache, where no run reaches it.
fs::path DigestFile(const fs::path& prefix)
{
    return prefix.string() + ".sha256";
}

// Taken by the run that checks or boots the template, exclusively, and by
// the runs that copy it, shared.
fs::path TemplateLockFile(const fs::path& prefix)
{
    return prefix.string() + ".lock";
}

// Whether there is a template with its digest: whether it is still what
// was booted is found as it is copied (RunPrefix::Create).
bool TemplateThere(const fs::path& prefix)
{
    std::error_code error;
    return fs::exists(prefix / "system.reg", error) && fs::is_regular_file(DigestFile(prefix), error);
}

bool BootPrefix(const WineTools& tools, const fs::path& prefix, const fs::path& folder, Failure* failure)
{
    std::error_code fsError;
    fs::path tmp = prefix.string() + ".tmp";
    fs::remove_all(prefix, fsError);
    fs::remove_all(tmp, fsError);
    fs::create_directory(tmp, fsError);
    std::vector<std::string> environment = WineEnvironment(tools, prefix, tmp, tmp, false);
    ChildResult boot, wait;
    std::string error;
    bool ran = RunChild(tools.Loader, {Utf8FromPath(tools.Loader), "wineboot", "-i"}, environment, folder, &boot, &error)
               && RunChild(tools.WineServer, {"wineserver", "-w"}, environment, folder, &wait, &error);
    fs::remove_all(tmp, fsError);
    if (!ran) {
        *failure = BadInput("run", error);
        return false;
    }
    // An interrupt ends wineboot too: no advice on installing Wine for that.
    if (InterruptGuard::Interrupted()) {
        *failure = BadInput("run", "interrupted while wineboot set up a Wine prefix in " + Utf8FromPath(prefix));
        return false;
    }
    if (boot.ExitStatus != 0 || !fs::exists(prefix / "system.reg")) {
        std::string said = LastLine(boot.Errors);
        *failure = BadInput("run", "wineboot could not set up a Wine prefix in " + Utf8FromPath(prefix)
                                       + (said.empty() ? "" : ": " + said) + " (" + InstallAdvice(tools) + ")");
        return false;
    }
    std::string problem, digest;
    if (!DetachFromHome(prefix, &problem)) {
        *failure = BadInput(Utf8FromPath(prefix), problem);
        return false;
    }
    if (!DigestTree(prefix, &digest, &problem) || !WriteWholeFile(DigestFile(prefix), digest, &problem)) {
        *failure = BadInput(Utf8FromPath(prefix), "cannot take the digest of the booted prefix" +
                                                      (problem.empty() ? "" : ": " + problem));
        return false;
    }
    return true;
}

// Boots the template (the caller holds its lock, exclusively), saying so
// where one was there that is not what was booted.
bool BootTemplate(const WineTools& tools, const fs::path& prefix, Failure* failure)
{
    if (fs::exists(prefix))
        fprintf(stderr, "sfxpack: run: the Wine prefix %s is not what was booted: booting it again\n",
                EscapeControlCharacters(Utf8FromPath(prefix)).c_str());
    // Booted beside the template and renamed into place when complete, so
    // that a template is never half-made.
    fs::path booting = prefix.string() + ".booting";
    if (!BootPrefix(tools, booting, "/", failure))
        return false;
    std::error_code renameError;
    fs::remove_all(prefix, renameError);
    fs::remove(DigestFile(prefix), renameError);
    fs::rename(booting, prefix, renameError);
    if (!renameError)
        fs::rename(DigestFile(booting), DigestFile(prefix), renameError);
    if (renameError) {
        *failure = BadInput(Utf8FromPath(prefix), "cannot rename the booted prefix into place: " + renameError.message());
        return false;
    }
    return true;
}

// Whether every folder from folder up to / lets other users through; else
// *problem names the first that does not.
bool ReachableByOthers(const fs::path& folder, std::string* problem)
{
    for (fs::path at = folder;; at = at.parent_path()) {
        struct stat info {};
        if (stat(at.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !(info.st_mode & S_IXOTH)) {
            *problem = Utf8FromPath(at);
            return false;
        }
        if (at == at.parent_path())
            return true;
    }
}

// The template's digest as recorded at its boot; empty when there is none.
std::string RecordedDigest(const fs::path& prefix)
{
    std::string recorded, error;
    if (!ReadWholeFile(DigestFile(prefix), &recorded, &error))
        return "";
    return recorded;
}

} // namespace

bool FindWine(const std::string& arch, WineTools* tools, Failure* failure)
{
    tools->Arch = arch;
    bool x86 = arch == "x86";
    tools->WineArch = x86 ? "win32" : "win64";
    const char* loaderName = x86 ? "wine" : "wine64";
    // Debian keeps the loaders out of PATH (its wine script picks one);
    // elsewhere they are on it.
    fs::path debianLoader = fs::path("/usr/lib/wine") / loaderName;
    tools->Loader = fs::exists(debianLoader) ? debianLoader : FindOnPath(loaderName);
    tools->WineServer = FindOnPath("wineserver");
    if (tools->Loader.empty() || tools->WineServer.empty()) {
        std::string missing = tools->Loader.empty() ? loaderName : "wineserver";
        *failure = BadInput("run", std::string("needs Wine for ") + (x86 ? "32-bit" : "64-bit")
                                       + " programs, and there is no " + missing + " (" + InstallAdvice(*tools) + ")");
        return false;
    }
    ChildResult version;
    std::string error;
    // A home folder of none of the caller's: Wine needs one, even for this.
    std::vector<std::string> environment = AllowedEnvironment();
    environment.push_back("HOME=/");
    bool started = RunChild(tools->Loader, {Utf8FromPath(tools->Loader), "--version"}, environment, "/", &version,
                            &error);
    if (!started && x86 && error.size() >= ErrorText(ENOEXEC).size()
        && error.compare(error.size() - ErrorText(ENOEXEC).size(), std::string::npos, ErrorText(ENOEXEC)) == 0) {
        *failure = CannotRunHere("run", "this is a package for 32-bit Windows, and this host's kernel does not run "
                                        "32-bit programs (" + error + "): build the package with --arch x64 for the "
                                        "smoke run, or run it on a host with 32-bit support");
        return false;
    }
    if (!started || version.ExitStatus != 0) {
        *failure = BadInput(Utf8FromPath(tools->Loader), "does not run" + (error.empty() ? "" : ": " + error) + " ("
                                                             + InstallAdvice(*tools) + ")");
        return false;
    }
    tools->Version = LastLine(version.Output);
    return true;
}

bool EnsureTemplatePrefix(const WineTools& tools, fs::path* prefix, bool* booted, Failure* failure)
{
    fs::path cache;
    if (!CacheFolder(&cache, failure))
        return false;
    *prefix = cache / TemplateName(tools);
    *booted = false;
    FileLock lock;
    std::string error;
    if (!lock.Take(TemplateLockFile(*prefix), &error)) {
        *failure = BadInput(Utf8FromPath(TemplateLockFile(*prefix)), "cannot lock: " + error);
        return false;
    }
    if (TemplateThere(*prefix))
        return true;
    *booted = true;
    return BootTemplate(tools, *prefix, failure);
}

RunPrefix::~RunPrefix()
{
    if (!serverStopped_)
        StopServer();
    if (!keep_ && !folder_.empty()) {
        std::error_code error;
        fs::remove_all(folder_, error);
    }
}

bool RunPrefix::Create(const fs::path& templatePrefix, bool booted, Failure* failure)
{
    templatePrefix_ = templatePrefix;
    std::error_code error;
    fs::path pattern = fs::temp_directory_path(error) / "sfxpack-run-XXXXXX";
    std::string buffer = Utf8FromPath(pattern);
    if (error || !mkdtemp(&buffer[0])) {
        *failure = BadInput(Utf8FromPath(pattern), "cannot create: " + (error ? error.message() : ErrorText(errno)));
        return false;
    }
    // Absolute: the run works in /, and finds its folder by this path.
    folder_ = fs::absolute(buffer);
    path_ = folder_ / "prefix";
    std::string problem;
    if (!choice_.Namespaces && identity_.Changed() && !ReachableByOthers(folder_.parent_path(), &problem)) {
        *failure = BadInput("run", "without namespaces the package runs as " + identity_.Name + ", who cannot reach "
                                       + problem + ": set TMPDIR to a folder that every user can reach, as /tmp");
        return false;
    }
    fs::create_directory(folder_ / "tmp", error);
    if (!error)
        fs::create_directory(folder_ / "home", error);
    if (error || !GiveToRun(folder_, &problem) || !GiveToRun(folder_ / "tmp", &problem)
        || !GiveToRun(folder_ / "home", &problem)) {
        *failure = BadInput(Utf8FromPath(folder_), error ? error.message() : problem);
        return false;
    }
    if (!CopyTemplate(booted, failure))
        return false;
    user_ = PrefixUser(path_);
    if (user_.empty() || !RemoveHostDrives(path_, &problem)) {
        *failure = BadInput(Utf8FromPath(path_), "cannot copy the Wine prefix from " + Utf8FromPath(templatePrefix)
                                                     + (problem.empty() ? "" : ": " + problem));
        return false;
    }
    return true;
}

bool RunPrefix::CopyTemplate(bool booted, Failure* failure)
{
    uid_t owner = identity_.Changed() ? identity_.User : (uid_t)-1;
    for (int round = 0; round < 3; round++) {
        std::string recorded, copied, problem;
        {
            // Shared with other runs' copies: a run that boots the template
            // again waits until every copy is made.
            FileLock shared;
            if (!shared.Take(TemplateLockFile(templatePrefix_), &problem, FileLock::SHARED)) {
                *failure = BadInput(Utf8FromPath(TemplateLockFile(templatePrefix_)), "cannot lock: " + problem);
                return false;
            }
            recorded = RecordedDigest(templatePrefix_);
            if (!CopyTreeWithDigest(templatePrefix_, path_, owner, identity_.Group, &copied, &problem)) {
                *failure = BadInput(Utf8FromPath(path_), "cannot copy the Wine prefix from "
                                                             + Utf8FromPath(templatePrefix_) + ": " + problem);
                return false;
            }
        }
        if (!recorded.empty() && copied == recorded) {
            if (templateState_.empty())
                templateState_ = booted ? "booted for this run" : "as booted (its digest checked)";
            return true;
        }
        std::error_code error;
        fs::remove_all(path_, error);
        FileLock exclusive;
        if (!exclusive.Take(TemplateLockFile(templatePrefix_), &problem)) {
            *failure = BadInput(Utf8FromPath(TemplateLockFile(templatePrefix_)), "cannot lock: " + problem);
            return false;
        }
        // Another run may have booted it again meanwhile.
        if (RecordedDigest(templatePrefix_) != recorded)
            continue;
        if (!BootTemplate(tools_, templatePrefix_, failure))
            return false;
        templateState_ = "booted again: the cached one was not what was booted";
    }
    *failure = BadInput(Utf8FromPath(templatePrefix_), "does not match its digest even just after its boot");
    return false;
}

bool RunPrefix::GiveToRun(const fs::path& path, std::string* problem)
{
    if (!identity_.Changed() || lchown(path.c_str(), identity_.User, identity_.Group) == 0)
        return true;
    *problem = Utf8FromPath(path) + ": cannot give it to " + identity_.Name + ": " + ErrorText(errno);
    return false;
}

void RunPrefix::DistrustTemplate()
{
    FileLock exclusive;
    std::string problem;
    if (!exclusive.Take(TemplateLockFile(templatePrefix_), &problem))
        return;
    std::error_code error;
    fs::remove_all(templatePrefix_, error);
    fs::remove(DigestFile(templatePrefix_), error);
    templateState_ += "; removed after the run, which was not contained and could change it";
}

bool RunPrefix::MapDrive(const fs::path& host, bool writable, std::string* drive, std::string* error)
{
    char letter = (char)('d' + mounts_.size());
    if (letter > 'y') {
        *error = "too many folders to map";
        return false;
    }
    std::error_code fsError;
    fs::path target = fs::canonical(host, fsError);
    if (fsError || !fs::is_directory(target)) {
        *error = Utf8FromPath(host) + ": not a folder";
        return false;
    }
    fs::path inside = target;
    if (choice_.Namespaces) {
        inside = folder_ / "maps" / std::string(1, letter);
        fs::create_directories(inside, fsError);
        if (!fsError && (!GiveToRun(folder_ / "maps", error) || !GiveToRun(inside, error)))
            return false;
    }
    if (!fsError)
        fs::create_directory_symlink(inside, path_ / "dosdevices" / (std::string(1, letter) + ":"), fsError);
    if (fsError) {
        *error = Utf8FromPath(host) + ": " + fsError.message();
        return false;
    }
    mounts_.push_back({target, inside, writable});
    *drive = std::string(1, (char)(letter - 'a' + 'A')) + ":";
    return true;
}

std::string RunPrefix::Stage(const fs::path& file, std::string* error)
{
    std::string name = Utf8FromPath(file.filename());
    fs::path staged = path_ / "drive_c" / file.filename();
    std::error_code fsError;
    fs::copy_file(file, staged, fsError);
    // Read-only to the run: its own user owns it only where it is the
    // caller, and in a mount namespace it is a read-only bind besides.
    if (!fsError)
        fs::permissions(staged, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, fsError);
    if (fsError) {
        *error = Utf8FromPath(file) + ": " + fsError.message();
        return "";
    }
    readOnly_.push_back(staged);
    return "C:\\" + name;
}

std::string RunPrefix::Place(const fs::path& file, const std::string& windowsPath, std::string* error)
{
    fs::path placed = UnixPath(windowsPath);
    std::error_code fsError;
    fs::copy_file(file, placed, fsError);
    if (fsError) {
        *error = fsError.message();
        return "";
    }
    if (!GiveToRun(placed, error))
        return "";
    return windowsPath;
}

fs::path RunPrefix::UnixPath(const std::string& windowsPath) const
{
    std::string rest = windowsPath.size() >= 2 && windowsPath[1] == ':' ? windowsPath.substr(2) : windowsPath;
    fs::path path = path_ / "drive_c";
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('\\', start);
        std::string part = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty())
            path /= PathFromUtf8(part);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return path;
}

// The folders of Wine's own programs: the loader's and the server's (their
// real files'), and the installation above a bin folder (/opt/wine/bin ->
// /opt/wine), where Wine keeps its libraries.
std::vector<fs::path> WineFolders(const WineTools& tools, bool withInstallation)
{
    std::vector<fs::path> folders;
    for (const fs::path& program : {tools.Loader, tools.WineServer}) {
        std::error_code error;
        fs::path folder = fs::canonical(program, error).parent_path();
        if (error)
            continue;
        folders.push_back(folder);
        if (withInstallation && folder.filename() == "bin")
            folders.push_back(folder.parent_path());
    }
    return folders;
}

bool RunPrefix::RunWine(const std::vector<std::string>& arguments, const std::string& input,
                        const std::vector<std::string>& extraEnvironment, ContainedResult* result, std::string* error)
{
    ContainedRun run;
    run.Program = tools_.Loader;
    // The loader's own path as its first argument: it starts the prefix's
    // other programs through it, and a bare "wine" would find Debian's
    // script, which starts the 32-bit loader.
    run.Arguments = {Utf8FromPath(tools_.Loader)};
    run.Arguments.insert(run.Arguments.end(), arguments.begin(), arguments.end());
    run.Environment = WineEnvironment(tools_, path_, folder_ / "tmp", folder_ / "home", true, extraEnvironment);
    run.Display = std::any_of(run.Environment.begin(), run.Environment.end(),
                              [](const std::string& entry) { return entry.compare(0, 8, "DISPLAY=") == 0; });
    run.Input = input;
    run.Own = folder_;
    run.ReadOnlyFiles = readOnly_;
    run.SystemFolders = WineFolders(tools_, true);
    run.OwnPrograms = WineFolders(tools_, false);
    run.Mounts = mounts_;
    run.Identity = identity_;
    run.WithoutNamespaces = choice_.Namespaces ? "" : choice_.Why;
    run.RequireNamespaces = choice_.RequireNamespaces;
    run.AfterEnd = {{Utf8FromPath(tools_.WineServer), "wineserver", "-k"},
                    {Utf8FromPath(tools_.WineServer), "wineserver", "-w"}};
    serverStopped_ = false;
    bool ran = RunContained(run, result, error);
    // Where the package ran as the cache's owner with nothing between it
    // and the cache, no later run may trust the template.
    distrust_ = !result->Unavailable.empty() && !result->Refused && !identity_.Changed();
    if (!result->Unavailable.empty() && !result->Refused && identity_.Changed())
        templateState_ += "; still trusted: the run was " + identity_.Name + ", to whom the cache is read-only";
    return ran;
}

void RunPrefix::StopServer()
{
    ChildResult result;
    std::string error;
    // A server of another user's is not this one's to stop: the end of the
    // run stopped it, and what is left is killed below.
    if (!identity_.Changed()) {
        std::vector<std::string> environment = WineEnvironment(tools_, path_, folder_ / "tmp", folder_ / "home", false);
        RunChild(tools_.WineServer, {"wineserver", "-k"}, environment, "/", &result, &error);
        RunChild(tools_.WineServer, {"wineserver", "-w"}, environment, "/", &result, &error);
    }
    // The programs of the prefix notice the end of their server a moment
    // later; none may outlive the run, whose folder is removed next.
    std::string marker = "WINEPREFIX=" + Utf8FromPath(path_);
    for (int round = 0; round < PROCESS_END_ROUNDS; round++) {
        std::vector<pid_t> left = ProcessesWith(marker);
        if (left.empty())
            break;
        if (round == PROCESS_END_ROUNDS / 2) {
            for (pid_t process : left)
                kill(process, SIGKILL);
        }
        usleep(PROCESS_END_POLL_MICROSECONDS);
    }
    serverStopped_ = true;
    if (distrust_) {
        DistrustTemplate();
        distrust_ = false;
    }
}
