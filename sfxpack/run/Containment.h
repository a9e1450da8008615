// A program run so that it, and everything it starts, stays inside the run:
// the way `sfxpack run` starts Wine, on Linux.
//
// Where the kernel allows it, the program gets namespaces of its own: a PID
// namespace (its first process is the namespace's init, and when the
// program ends every process left in the namespace ends with it, whatever
// it did to leave its process group), and a mount namespace whose root is
// made for the run: the system's folders (/usr, /etc and the like) and
// Wine's, read-only; a /dev with the few devices a program needs, a /proc
// of its PID namespace alone, an empty /tmp (with the X socket where the
// display is passed); the run's own folder, writable, at its own path, and
// the mapped folders below it. Nothing else of the host is there: not the
// caller's home or current folder, not the other contents of TMPDIR, not
// the prefix cache. A caller without root gets a user namespace as well,
// which allows the other two.
//
// The run holds no capability: before the program starts, its first
// process gives up every capability (the bounding set too) and takes
// no-new-privileges, and root's run becomes an unprivileged user
// (RunIdentity) whose mount namespace is root's, so that not even a
// program that makes system calls directly can unmount, remount or trace
// its way out. The first process keeps nothing of sfxpack's reachable
// through /proc: it wipes the arguments and environment it inherited, works
// in /, is not dumpable, and closes every descriptor it does not need.
//
// Where no namespace can be had, the program gets a process group of its
// own, which the end of the run kills, and root's run still becomes the
// unprivileged user.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "sfxpack/run/ChildProcess.h"

struct ContainedMount {
    fs::path Host;   // the folder on the host
    fs::path Inside; // an empty folder below the run's own, where the run sees it
    bool Writable = false;
};

// Who the run's processes are: the caller, or for root an unprivileged
// user (nobody), to whom the run's own folder must belong.
struct RunIdentity {
    uid_t User = 0;
    gid_t Group = 0;
    std::string Name; // for the report: "nobody", or empty for the caller
    bool Changed() const;
    static RunIdentity ForThisCaller();
};

struct ContainedRun {
    fs::path Program;
    std::vector<std::string> Arguments; // argv[0] included
    std::vector<std::string> Environment;
    std::string Input;      // the program's standard input, whole
    fs::path Own;           // the run's own folder, the one writable folder of the host it sees
    std::vector<fs::path> ReadOnlyFiles; // files below Own that the run may not change
    std::vector<fs::path> SystemFolders; // more host folders it sees read-only (Wine's, outside /usr)
    std::vector<fs::path> OwnPrograms;   // folders of the programs that are the run's own (Wine's)
    std::vector<ContainedMount> Mounts;
    bool Display = false;   // the X socket's folder is there too
    RunIdentity Identity;
    // Started in the run once the program has ended, before the rest is
    // ended (Wine's server: wineserver -k, then -w): a program, then its
    // arguments, argv[0] included.
    std::vector<std::vector<std::string>> AfterEnd;
    // Not empty: run as a host without namespaces runs, for this reason
    // (NamespacesAvailable's, or a test's).
    std::string WithoutNamespaces;
    // Refuse to start the program where there are no namespaces.
    bool RequireNamespaces = false;
};

// A Unix program of the run that was not Wine's: what the first process
// saw of it while the program ran.
struct UnixProcess {
    std::string Program;                // the file it runs, where it could be read
    std::vector<std::string> Arguments; // argv, argv[0] included
};

struct ContainedResult {
    int ExitStatus = -1;
    // What the program wrote to its standard output: a socket of the run's
    // own, which no other process can open through /proc (a socket cannot
    // be opened by name), and whose other end only sfxpack holds.
    std::string Output;
    std::string Errors;
    // "PID and mount namespaces, as nobody" and the like; empty for a
    // process group alone, with Unavailable saying why.
    std::string Namespaces;
    std::string Unavailable;
    bool Refused = false; // RequireNamespaces, and there were none
    std::vector<UnixProcess> UnixProcesses;
};

// Runs the program contained; false with *error when it cannot be started
// (or, with result->Refused, was not started: no namespaces).
bool RunContained(const ContainedRun& run, ContainedResult* result, std::string* error);

// Whether this host gives a run namespaces of its own and a /proc of its
// PID namespace (a short probe); else *why says why not.
bool NamespacesAvailable(std::string* why);
