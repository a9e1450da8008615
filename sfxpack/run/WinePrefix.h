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
// wait for one another on a lock; *booted says whether this one booted
// it). Its digest (TreeDigest.h), taken at the boot and kept beside it, is
// checked as each run copies it (RunPrefix::Create). Runs do not see the
// cache at all where they get a mount namespace, nor where root's run is
// nobody, to whom the cache is read-only (Containment.h).
bool EnsureTemplatePrefix(const WineTools& tools, fs::path* prefix, bool* booted, Failure* failure);

// How a run is contained (Containment.h).
struct ContainmentChoice {
    bool Namespaces = true;         // the host gives them (NamespacesAvailable), and no test asks for none
    std::string Why;                // else why not
    bool RequireNamespaces = false; // refuse to run without them
};

class RunPrefix {
public:
    RunPrefix(const WineTools& tools, const ContainmentChoice& choice)
        : tools_(tools), choice_(choice), identity_(RunIdentity::ForThisCaller()) {}
    // Stops the prefix's Wine server and, unless kept, removes the copy.
    ~RunPrefix();
    RunPrefix(const RunPrefix&) = delete;
    RunPrefix& operator=(const RunPrefix&) = delete;

    // A fresh copy of the template in a new folder below the temporary
    // directory: FOLDER/prefix, beside FOLDER/tmp for Wine's own temporary
    // files, all of it the run's user's. The copy is checked against the
    // template's digest as it is made; where it differs, the template is
    // booted again and copied once more (TemplateState says so).
    bool Create(const fs::path& templatePrefix, bool booted, Failure* failure);
    // What became of the template for this run, for the report.
    const std::string& TemplateState() const { return templateState_; }

    const fs::path& Path() const { return path_; }
    // The user's profile folder in the prefix, as Windows names it
    // (C:\users\NAME).
    std::string UserWindowsFolder() const { return "C:\\users\\" + user_; }
    // The Unix path of a C: path below the prefix (C:\a\b -> .../drive_c/a/b).
    fs::path UnixPath(const std::string& windowsPath) const;

    // Maps a host folder as the next free drive from D: (*drive "D:"),
    // read-only unless writable: through a bind mount where the run has a
    // mount namespace, else through the drive's link itself.
    bool MapDrive(const fs::path& host, bool writable, std::string* drive, std::string* error);
    // A copy of a program of sfxpack's in C:\ of the prefix, read-only to
    // the run: its Windows path, or empty with *error when it cannot be
    // made.
    std::string Stage(const fs::path& file, std::string* error);
    // A copy of a file at a C: path of the prefix, the run's to change:
    // windowsPath, or empty with *error.
    std::string Place(const fs::path& file, const std::string& windowsPath, std::string* error);

    // Runs a Wine program in this prefix, contained (Containment.h): with
    // the allowed part of the caller's environment and extraEnvironment,
    // its input on standard input, and of the host only the system's
    // folders, Wine's and the run's own.
    bool RunWine(const std::vector<std::string>& arguments, const std::string& input,
                 const std::vector<std::string>& extraEnvironment, ContainedResult* result, std::string* error);

    // Ends every process of the prefix and its Wine server; after a run
    // that was not contained and ran as the cache's owner, removes the
    // template too, which that run could have changed.
    void StopServer();
    void Keep() { keep_ = true; }

private:
    bool CopyTemplate(bool booted, Failure* failure);
    // Makes a file or folder of the run's folder the run's user's.
    bool GiveToRun(const fs::path& path, std::string* problem);
    void DistrustTemplate();

    const WineTools& tools_;
    ContainmentChoice choice_;
    RunIdentity identity_;
    fs::path templatePrefix_;
    std::string templateState_;
    fs::path folder_;
    fs::path path_;
    std::string user_;
    std::vector<fs::path> readOnly_;
    std::vector<ContainedMount> mounts_;
    bool serverStopped_ = true;
    bool keep_ = false;
    bool distrust_ = false;
};
