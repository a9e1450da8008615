// Where the stub takes the setup command's program from, decided as the stub
// decides it (format/SetupCommandLine.h) over the package's files, for the
// checks of build and test and for the figures of the command line: a file
// of the package, below the working directory; else, for a name alone or a
// full path, a program of the system, which is measured under the system
// folder that sfxpack assumes, as it assumes a TEMP.
#pragma once
#include <string>
#include <vector>

#include "format/SetupCommandLine.h"
#include "sfxpack/names/CodePage.h"

// The system folder that sfxpack assumes before a name alone.
#define ASSUMED_SYSTEM_FOLDER "C:\\Windows\\System32\\"

struct SetupProgram {
    std::string Command;         // the setup command (ANSI); empty for none
    int Form = SETUP_PROGRAM_NAME;
    bool InPackage = false;      // it names a file of the package
    int Owner() const { return InPackage || Form == SETUP_PROGRAM_PATH ? SETUP_PROGRAM_OF_PACKAGE : SETUP_PROGRAM_OF_SYSTEM; }
    // A path with folders that no file of the package has: the stub looks
    // for it below its working directory, where it cannot be.
    bool Unreachable() const { return !InPackage && Form == SETUP_PROGRAM_PATH; }
    // What the line begins with for a program of the system.
    std::string SystemFolder() const { return Form == SETUP_PROGRAM_NAME ? ASSUMED_SYSTEM_FOLDER : ""; }
};

// relativeNames: where each file of the package goes below the working
// directory (its subdirectory and file name, in the code page's bytes).
// The program is found letter case aside, with either separator, and with
// the ".exe" that Windows adds to a name without an extension.
SetupProgram FindSetupProgram(const std::string& command, const std::vector<std::string>& relativeNames,
                              const CodePage& codePage);
