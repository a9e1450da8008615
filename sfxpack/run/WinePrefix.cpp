#include "sfxpack/run/WinePrefix.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>

#include <zlib.h>

#include "sfxpack/platform/File.h"
#include "sfxpack/names/Names.h"

namespace {

bool WriteWholeFile(const fs::path& path, const std::string& contents, std::string* error)
{
    FILE* file = fopen(path.c_str(), "wb");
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
// locale and the user's name (which names the prefix's profile folder), and
// the display where windows may appear. Nothing else: the caller's
// environment holds secrets (tokens, SFXPACK_PASSWORD) that a package must
// not read.
bool AllowedVariable(const std::string& name, bool withDisplay)
{
    static const char* const allowed[] = {"PATH", "LANG", "LANGUAGE", "TZ", "USER", "LOGNAME"};
    for (const char* variable : allowed) {
        if (name == variable)
            return true;
    }
    return name.compare(0, 3, "LC_") == 0 || (withDisplay && name == "DISPLAY");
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
    std::vector<std::string> environment;
    for (const std::string& entry : EnvironmentWith({})) {
        if (AllowedVariable(entry.substr(0, entry.find('=')), withDisplay))
            environment.push_back(entry);
    }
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
    return RemoveHostDrives(prefix, problem);
}

// A digest of every file, folder and link of a prefix, with its name: what
// the template was when it was booted. FNV-1a, 64 bits, over the names, the
// link targets and each file's CRC-32. It finds a template changed by
// accident or by a run that reached it; the run that could rewrite the
// template could rewrite this digest too, so runs are kept from the cache
// (WinePrefix.h).
class Digest {
public:
    void Add(const void* data, size_t size)
    {
        const unsigned char* bytes = (const unsigned char*)data;
        for (size_t i = 0; i < size; i++)
            value_ = (value_ ^ bytes[i]) * 0x100000001b3ull;
    }
    void Add(const std::string& text) { Add(text.data(), text.size() + 1); }
    std::string Text() const
    {
        char text[17];
        snprintf(text, sizeof text, "%016llx", (unsigned long long)value_);
        return text;
    }

private:
    uint64_t value_ = 0xcbf29ce484222325ull;
};

bool PrefixDigest(const fs::path& prefix, std::string* digest)
{
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::recursive_directory_iterator it(prefix, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    if (error)
        return false;
    std::sort(entries.begin(), entries.end());
    Digest sum;
    std::vector<char> buffer(1 << 16);
    for (const fs::path& entry : entries) {
        sum.Add(entry.lexically_relative(prefix).string());
        fs::file_status status = fs::symlink_status(entry, error);
        if (fs::is_symlink(status)) {
            sum.Add("link " + fs::read_symlink(entry, error).string());
        } else if (fs::is_regular_file(status)) {
            sum.Add("file");
            FILE* file = fopen(entry.c_str(), "rb");
            if (!file)
                return false;
            // The contents through zlib's CRC-32, which is many times
            // faster than a byte-wise sum over the prefix's DLLs.
            uLong crc = crc32(0, Z_NULL, 0);
            size_t got;
            while ((got = fread(buffer.data(), 1, buffer.size(), file)) > 0)
                crc = crc32(crc, (const Bytef*)buffer.data(), (uInt)got);
            fclose(file);
            sum.Add(&crc, sizeof crc);
        } else {
            sum.Add("folder");
        }
        if (error)
            return false;
    }
    *digest = sum.Text();
    return true;
}

fs::path DigestFile(const fs::path& prefix)
{
    return prefix.string() + ".digest";
}

// Taken by the run that checks or boots the template, exclusively, and by
// the runs that copy it, shared.
fs::path TemplateLockFile(const fs::path& prefix)
{
    return prefix.string() + ".lock";
}

// Whether the template is still what was booted: its digest, taken at the
// boot, against what it holds now.
bool TemplateUnchanged(const fs::path& prefix)
{
    std::string recorded, now, error;
    return fs::exists(prefix / "system.reg") && ReadWholeFile(DigestFile(prefix), &recorded, &error)
           && PrefixDigest(prefix, &now) && recorded == now;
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
    if (!PrefixDigest(prefix, &digest) || !WriteWholeFile(DigestFile(prefix), digest, &problem)) {
        *failure = BadInput(Utf8FromPath(prefix), "cannot take the digest of the booted prefix" +
                                                      (problem.empty() ? "" : ": " + problem));
        return false;
    }
    return true;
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
    bool started = RunChild(tools->Loader, {Utf8FromPath(tools->Loader), "--version"}, EnvironmentWith({}), fs::current_path(),
                            &version, &error);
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

bool EnsureTemplatePrefix(const WineTools& tools, fs::path* prefix, Failure* failure)
{
    fs::path cache;
    if (!CacheFolder(&cache, failure))
        return false;
    std::string name = TemplateName(tools);
    *prefix = cache / name;
    FileLock lock;
    std::string error;
    if (!lock.Take(TemplateLockFile(*prefix), &error)) {
        *failure = BadInput(Utf8FromPath(TemplateLockFile(*prefix)), "cannot lock: " + error);
        return false;
    }
    if (TemplateUnchanged(*prefix))
        return true;
    if (fs::exists(*prefix))
        fprintf(stderr, "sfxpack: run: the Wine prefix %s is not what was booted: booting it again\n",
                EscapeControlCharacters(Utf8FromPath(*prefix)).c_str());
    // Booted beside the template and renamed into place when complete, so
    // that a template is never half-made.
    fs::path booting = cache / (name + ".booting");
    if (!BootPrefix(tools, booting, cache, failure))
        return false;
    std::error_code renameError;
    fs::remove_all(*prefix, renameError);
    fs::remove(DigestFile(*prefix), renameError);
    fs::rename(booting, *prefix, renameError);
    if (!renameError)
        fs::rename(DigestFile(booting), DigestFile(*prefix), renameError);
    if (renameError) {
        *failure = BadInput(Utf8FromPath(*prefix), "cannot rename the booted prefix into place: " + renameError.message());
        return false;
    }
    return true;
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

bool RunPrefix::Create(const fs::path& templatePrefix, Failure* failure)
{
    std::error_code error;
    fs::path pattern = fs::temp_directory_path(error) / "sfxpack-run-XXXXXX";
    std::string buffer = Utf8FromPath(pattern);
    if (error || !mkdtemp(&buffer[0])) {
        *failure = BadInput(Utf8FromPath(pattern), "cannot create: " + (error ? error.message() : ErrorText(errno)));
        return false;
    }
    folder_ = buffer;
    path_ = folder_ / "prefix";
    fs::create_directory(folder_ / "tmp", error);
    if (!error)
        fs::create_directory(folder_ / "home", error);
    // The template's lock, shared with other runs' copies, keeps a run that
    // boots the template again (EnsureTemplatePrefix) from replacing it
    // while it is copied.
    FileLock templateLock;
    std::string problem;
    if (!error && !templateLock.Take(TemplateLockFile(templatePrefix), &problem, FileLock::SHARED)) {
        *failure = BadInput(Utf8FromPath(TemplateLockFile(templatePrefix)), "cannot lock: " + problem);
        return false;
    }
    if (!error)
        fs::copy(templatePrefix, path_, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    user_ = PrefixUser(path_);
    if (error || user_.empty() || !RemoveHostDrives(path_, &problem)) {
        *failure = BadInput(Utf8FromPath(path_), "cannot copy the Wine prefix from " + Utf8FromPath(templatePrefix)
                                                     + (error ? ": " + error.message() : problem.empty() ? "" : ": " + problem));
        return false;
    }
    hidden_ = {fs::path("/home"), fs::path("/root"), fs::path("/run/user"), templatePrefix.parent_path()};
    const char* home = getenv("HOME");
    if (home && *home == '/')
        hidden_.push_back(fs::path(home));
    return true;
}

bool RunPrefix::MapDrive(const fs::path& host, bool writable, bool namespaces, std::string* drive, std::string* error)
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
    if (namespaces) {
        inside = folder_ / "maps" / std::string(1, letter);
        fs::create_directories(inside, fsError);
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
    std::error_code fsError;
    fs::copy_file(file, path_ / "drive_c" / file.filename(), fsError);
    if (fsError) {
        *error = Utf8FromPath(file) + ": " + fsError.message();
        return "";
    }
    return "C:\\" + name;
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
    run.Folder = path_;
    run.Input = input;
    run.Hidden = hidden_;
    run.Keep = folder_;
    run.Mounts = mounts_;
    run.AfterEnd = {{Utf8FromPath(tools_.WineServer), "wineserver", "-k"},
                    {Utf8FromPath(tools_.WineServer), "wineserver", "-w"}};
    serverStopped_ = false;
    return RunContained(run, result, error);
}

bool ContainmentAvailable()
{
    ContainedRun probe;
    probe.Program = "/bin/true";
    probe.Arguments = {"true"};
    probe.Folder = "/";
    probe.Keep = "/";
    ContainedResult result;
    std::string error;
    return RunContained(probe, &result, &error) && !result.Namespaces.empty();
}

void RunPrefix::StopServer()
{
    ChildResult result;
    std::string error;
    std::vector<std::string> environment = WineEnvironment(tools_, path_, folder_ / "tmp", folder_ / "home", false);
    RunChild(tools_.WineServer, {"wineserver", "-k"}, environment, path_, &result, &error);
    RunChild(tools_.WineServer, {"wineserver", "-w"}, environment, path_, &result, &error);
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
}
