// A program run so that it, and everything it starts, stays inside the run:
// the way `sfxpack run` starts Wine, on Linux.
//
// Where the kernel allows it, the program gets namespaces of its own: a PID
// namespace (its first process is the namespace's init, and when the
// program ends every process left in the namespace ends with it, whatever
// it did to leave its process group), a mount namespace in which the
// hidden folders are empty and the mapped folders are bound in, read-only
// unless asked otherwise, and, for a user without root, a user namespace
// that allows the other two. Where it does not, the program gets a process
// group of its own, which the end of the run kills.
#pragma once
#include <string>
#include <vector>

#include "sfxpack/run/ChildProcess.h"

struct ContainedMount {
    fs::path Host;   // the folder on the host
    fs::path Inside; // an empty folder, where the run sees it
    bool Writable = false;
};

struct ContainedRun {
    fs::path Program;
    std::vector<std::string> Arguments; // argv[0] included
    std::vector<std::string> Environment;
    fs::path Folder;
    std::string Input;          // the program's standard input, whole
    std::vector<fs::path> Hidden; // empty in the run (a folder that holds Keep stays reachable)
    fs::path Keep;              // the run's own folder
    std::vector<ContainedMount> Mounts;
    // Started in the run once the program has ended, before the rest is
    // ended (Wine's server: wineserver -k, then -w): a program, then its
    // arguments, argv[0] included.
    std::vector<std::vector<std::string>> AfterEnd;
};

struct ContainedResult {
    int ExitStatus = -1;
    // What the program wrote to its standard output: a socket of the run's
    // own, which no other process can open through /proc (a socket cannot
    // be opened by name), and whose other end only sfxpack holds.
    std::string Output;
    std::string Errors;
    // "PID, mount and user namespaces" and the like; empty for a process
    // group alone, with Unavailable saying why.
    std::string Namespaces;
    std::string Unavailable;
};

// Runs the program contained; false with *error when it cannot be started.
bool RunContained(const ContainedRun& run, ContainedResult* result, std::string* error);
