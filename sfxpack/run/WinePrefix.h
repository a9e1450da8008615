// Wine prefixes for `sfxpack run`, on Linux. Booting a prefix (wineboot)
// takes many seconds, so one booted prefix is kept per user, Wine version
// and prefix architecture as a template, below $XDG_CACHE_HOME/sfxpack (else
// ~/.cache/sfxpack), and every run works in a copy of its own, with a Wine
// server of its own that is stopped when the run is over.
#pragma once
#include <string>
#include <vector>

#include "sfxpack/run/ChildProcess.h"
#include "sfxpack/run/Containment.h"
#include "sfxpack/Failure.h"

// The Wine that runs packages of one architecture: the loader of that
// architecture (Debian: /usr/lib/wine/wine for 32-bit programs,
// /usr/lib/wine/wine64 for 64-bit ones) and prefixes of its kind (WINEARCH
// win32 or win64). Every Wine program of a run, wineboot among them, is
// started through the loader: Debian's wine and wineboot scripts start the
// 32-bit loader whenever it is installed, even on a host whose kernel
// cannot run it.
struct WineTools {
    std::string Arch;     // "x86" or "x64", as sfxpack build's --arch
    std::string WineArch; // "win32" or "win64"
    fs::path Loader;
    fs::path WineServer;
    std::string Version; // what `wine --version` says
};

// Finds and tries the loader for arch, and wineserver on PATH; fails with a
// message that says what to install, or (EXIT_CANNOT_RUN_HERE) that this
// host cannot run such programs and what to do instead.
bool FindWine(const std::string& arch, WineTools* tools, Failure* failure);

// The template prefix for this Wine, booted on first use (concurrent runs
// wait for one another on a lock). Its digest, taken at the boot, is checked
// before every use: a template that is not what was booted is booted again,
// with a line that says so. Runs do not see the cache at all where they get
// a mount namespace (Containment.h).
bool EnsureTemplatePrefix(const WineTools& tools, fs::path* prefix, Failure* failure);

// Whether this host gives a run namespaces of its own (a short probe).
bool ContainmentAvailable();

class RunPrefix {
public:
    explicit RunPrefix(const WineTools& tools) : tools_(tools) {}
    // Stops the prefix's Wine server and, unless kept, removes the copy.
    ~RunPrefix();
    RunPrefix(const RunPrefix&) = delete;
    RunPrefix& operator=(const RunPrefix&) = delete;

    // A fresh copy of the template in a new folder below the temporary
    // directory: FOLDER/prefix, beside FOLDER/tmp for Wine's own temporary
    // files.
    bool Create(const fs::path& templatePrefix, Failure* failure);

    const fs::path& Path() const { return path_; }
    // The user's profile folder in the prefix, as Windows names it
    // (C:\users\NAME).
    std::string UserWindowsFolder() const { return "C:\\users\\" + user_; }
    // The Unix path of a C: path below the prefix (C:\a\b -> .../drive_c/a/b).
    fs::path UnixPath(const std::string& windowsPath) const;

    // Maps a host folder as the next free drive from D: (*drive "D:"),
    // read-only unless writable: through a bind mount where the run has a
    // mount namespace, else through the drive's link itself.
    bool MapDrive(const fs::path& host, bool writable, bool namespaces, std::string* drive, std::string* error);
    // A copy of a file in C:\ of the prefix, where the run reaches it
    // whatever it hides and with no drive into the host: its Windows path,
    // or empty with *error when it cannot be made.
    std::string Stage(const fs::path& file, std::string* error);

    // Runs a Wine program in this prefix, contained (Containment.h): with
    // the allowed part of the caller's environment and extraEnvironment,
    // its input on standard input, and the caller's home folder, the
    // template's cache and the other users' homes hidden from it.
    bool RunWine(const std::vector<std::string>& arguments, const std::string& input,
                 const std::vector<std::string>& extraEnvironment, ContainedResult* result, std::string* error);

    // Ends every process of the prefix and its Wine server.
    void StopServer();
    void Keep() { keep_ = true; }

private:
    const WineTools& tools_;
    fs::path folder_;
    fs::path path_;
    std::string user_;
    std::vector<fs::path> hidden_;
    std::vector<ContainedMount> mounts_;
    bool serverStopped_ = true;
    bool keep_ = false;
};
