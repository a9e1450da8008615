// Running another program and collecting what it prints, on Linux: the
// one way `sfxpack run` starts Wine and its tools.
#pragma once
#include <string>
#include <vector>

#include "sfxpack/platform/Platform.h"

struct ChildResult {
    int ExitStatus = -1; // the exit status, or 128 + the signal that ended it
    std::string Output;  // everything it wrote to stdout
    std::string Errors;  // everything it wrote to stderr
};

// The environment of this process with some variables set (NAME=VALUE) or
// removed (NAME alone), in the form that a child is given.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes);

// While a guard lives, SIGINT, SIGTERM and SIGHUP do not end sfxpack: a
// child that RunChild waits for is asked to end (SIGTERM), and Interrupted
// says that one came, so that the caller can clean up before it stops.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    static bool Interrupted();
};

// Starts program (a path) with arguments (argv[0] included) and the given
// environment in folder, waits for it and fills *result; false with *error
// when it cannot be started. Its standard input is /dev/null.
bool RunChild(const fs::path& program, const std::vector<std::string>& arguments,
              const std::vector<std::string>& environment, const fs::path& folder, ChildResult* result,
              std::string* error);

// The last line of a child's output that is not blank, for a message.
std::string LastLine(const std::string& text);

// The program of that name in a folder of PATH; empty when there is none.
fs::path FindOnPath(const std::string& name);
