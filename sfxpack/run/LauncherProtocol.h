// What sfxpack and sfxrun.exe, the Windows half of `sfxpack run` (see
// sfxrun.c), say to each other: the arguments that tell it what to start,
// and the lines in which it reports every process of the run.
#pragma once
#include <stdint.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

// One argument quoted, where it needs quotes, by the rules by which
// CommandLineToArgvW and the C runtime split a Windows command line.
std::string QuoteWindowsArgument(const std::string& argument);

struct LaunchRequest {
    std::string CommandLine;                                // UTF-8
    std::vector<std::pair<std::string, std::string>> Set;   // environment
    std::string CurrentDirectory;                           // a Windows path
    int TimeLimitSeconds = 0;                               // 0: none
    std::string OutputFile, ErrorFile; // Windows paths: the package's stdout and stderr
};

// The arguments of sfxrun.exe (its own path not included). The command line
// is not among them: it goes on the launcher's standard input
// (LauncherInput), where no other user sees it.
std::vector<std::string> LauncherArguments(const LaunchRequest& request);
std::string LauncherInput(const LaunchRequest& request);

struct LaunchedProcess {
    unsigned long Id = 0;
    unsigned long ParentId = 0;
    std::string Image;            // its program's full Windows path
    std::string CommandLine;      // as the process received it
    std::string CurrentDirectory; // as the process received it
    std::optional<uint32_t> ExitCode; // none: still running when the package ended
    // For a program that the package started: every file and folder below
    // its program's folder when it started, folders ending in '\'.
    std::vector<std::string> Files;
};

struct LaunchReport {
    std::optional<unsigned long> StartError; // the package could not be started
    bool TimedOut = false;
    bool Complete = false;                   // the report's last line was there
    std::vector<LaunchedProcess> Processes;  // the package's own first

    const LaunchedProcess* Package() const { return Processes.empty() ? nullptr : &Processes.front(); }
    // The first program that the package itself started.
    const LaunchedProcess* SetupProgram() const;
};

// False with *error for output that is not the launcher's. The first exit
// of a process counts; after the package's own exit only the end may
// follow, and nothing after the end.
bool ParseLauncherOutput(const std::string& output, LaunchReport* report, std::string* error);
