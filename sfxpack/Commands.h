// The subcommands. main parses the options into these and calls one;
// each returns the process's exit code (see Failure.h) and prints its own
// errors.
#pragma once
#include <stdint.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sfxpack/Failure.h"
#include "sfxpack/package/InstallLimits.h"

// Where a password comes from: --password-file, --password, or the
// environment variable SFXPACK_PASSWORD, in that order of preference.
struct PasswordOptions {
    std::string File;
    std::optional<std::string> Text;
};

// The password as UTF-8; *given is false when none was supplied.
bool ResolvePassword(const PasswordOptions& options, std::string* password, bool* given, Failure* failure);

// build's --level: 0 stores every file, 1 to 12 are libdeflate's levels.
// The default, 7, makes packages no larger than zlib's level 6 did (the
// default before libdeflate), in less time (bench/results.md).
enum { LEVEL_MAX = 12, LEVEL_DEFAULT = 7 };

// build's options for the package as the vendor's own (StubResources.h).
struct StubResourceOptions {
    std::string Icon;                      // --icon FILE.ico
    std::string FileVersion;               // --file-version 1.2.3.4
    std::string ProductVersion;            // --product-version 1.2.3.4
    std::vector<std::string> VersionTexts; // --version-text KEY=VALUE, UTF-8
    std::string Elevation;                 // --elevation; empty: the stub's own (asInvoker)
};

struct BuildOptions {
    std::string Output;       // "-": standard output
    std::string Arch = "x86"; // picks the stub beside this program, and is checked against --stub
    bool ArchGiven = false;   // --arch was on the command line
    std::string Stub;         // empty: the Arch's stub beside this program
    std::string SetupCommand;
    std::string ProductName;
    std::string SourceRoot;
    PasswordOptions Password;
    int CodePage = 1252;
    int Level = LEVEL_DEFAULT;
    std::optional<std::string> ModificationTime; // --mtime, else SOURCE_DATE_EPOCH
    int Jobs = 0;                                // 0: one per processor
    std::vector<std::string> Inputs;
    std::vector<std::pair<std::string, std::string>> Additions; // --add SRC DEST
    std::vector<std::string> Excludes;
    std::vector<std::string> ExcludesFrom; // --exclude-from: files of patterns, one a line
    std::vector<std::string> Includes;
    std::vector<std::string> FilesFrom; // --files-from: files of INPUTs, one a line; "-" standard input
    bool Quiet = false;
    bool Verbose = false;
    bool WarningsAsErrors = false;
    bool FollowLinks = false;
    bool SetupOutside = false; // --setup may name a program that is not in the package
    int TempLength = TYPICAL_TEMP_LENGTH; // assumed for the install-time figures
    StubResourceOptions Resources;        // icon, version information, elevation
};

// The readers' --codepage: unset, the package's own record decides
// (CodePageRecord.h).
struct ListOptions {
    std::string Package;
    bool Json = false;
    std::optional<int> CodePage;
};

struct TestOptions {
    std::string Package;
    std::optional<int> CodePage;
    int TempLength = TYPICAL_TEMP_LENGTH;
};

struct ExtractOptions {
    std::string Package;
    std::string Directory;
    PasswordOptions Password;
    std::optional<int> CodePage;
    bool Overwrite = false; // replace files that the folder already holds
    std::vector<std::string> Names; // only these files and folders of the package; empty: all
};

struct RunOptions {
    std::string Package;
    std::vector<std::string> Arguments; // for the package, after --
    bool Json = false;
    bool Keep = false;
    int TimeoutSeconds = 300;
    int CodePage = 1252; // Wine's ANSI code page, in which the log is written
    PasswordOptions Password;             // given to the stub as -p..., never shown
    std::vector<std::string> Environment; // --env NAME=VALUE or NAME
    std::vector<std::string> Maps;        // --map: host folders, read-only
    std::vector<std::string> WritableMaps; // --map-rw
    bool RequireContainment = false; // refuse to run where the host gives no namespaces
    bool WithoutNamespaces = false;  // for tests: run as on a host without namespaces
};

int RunBuild(const BuildOptions& options);
int RunList(const ListOptions& options);
int RunTest(const TestOptions& options);
int RunExtract(const ExtractOptions& options);
int RunUnderWine(const RunOptions& options);
