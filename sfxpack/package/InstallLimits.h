// What the stub's fixed buffers allow when a package is installed, worked
// out when it is built (and again by sfxpack test), so that a package that
// can only fail on the user's machine fails, or warns, here instead:
//   - the setup program's command line: 127 characters, measured on the
//     line that the stub's own code builds (format/SetupCommandLine.h);
//   - every path the stub makes for a segment: the working directory, the
//     segment's folders, then its file name or, where that is longer, the
//     temporary archive's "~ZV_CMPX.~~~": 259 characters (MAX_PATH less
//     its terminator).
// Both depend on the working directory: TEMP with its closing backslash
// and the folder of its own that the stub makes there for every run
// ("~ZVnnnnn\", 9 more; a package without a setup program moves its files
// from there into TEMP at the end). TEMP differs from
// machine to machine, so the figures are given under an assumed length,
// a typical one unless --temp-length says otherwise: a warning when the
// package would fail under it, an error when it would fail under any.
// The command line of a program of the system depends on no TEMP but on
// the system folder, assumed to be C:\Windows\System32\ (SetupProgram.h),
// and takes none of the arguments the package is started with.
// Lengths are bytes of the package's code page, as the stub counts them:
// the segment's name bounds every path the stub builds, and the entry's
// UTF-8 name that it may write instead is never longer in the characters
// of the wide calls. The names shown are those the stub writes.
#pragma once
#include <string>
#include <vector>

#include "format/PackageFormat.h"
#include "sfxpack/Problems.h"
#include "sfxpack/package/SetupProgram.h"

enum {
    // C:\Users\, a user name of 20 characters, \AppData\Local\Temp\.
    TYPICAL_TEMP_LENGTH = 9 + 20 + 20,
    SHORTEST_TEMP_LENGTH = 3, // a drive's root, C:\ .
    LONGEST_TEMP_LENGTH = STUB_WORK_DIR_SIZE - 1, // the stub's working directory holds 127 characters
    STUB_PATH_LIMIT = STUB_PATH_SIZE - 1,
    SETUP_COMMAND_LINE_LIMIT = 127,
    // Fewer characters left than this for the arguments that the package
    // is started with is worth a warning: -s and -f2 with a log path of 25
    // characters take it all.
    CALLER_ARGUMENTS_RESERVE = 32
};

struct CommandLineFigures {
    int Length = 0;      // of the line before any argument the package is started with
    int Left = 0;        // of the 127 for those arguments; negative when even none fit
    int LongestTemp = 0; // the longest TEMP under which the line fits without them
};

// setup: a setup command, not empty.
CommandLineFigures MeasureCommandLine(const SetupProgram& setup, int tempLength);

// A segment as the stub places it: the bytes of its subdirectory below the
// working directory and of its file name.
struct InstallPath {
    std::string Subject; // for messages: the source file, or the package and the segment
    std::string Name;    // for the figures: the file, or the segment
    size_t SubdirectoryLength = 0;
    size_t FileLength = 0;
};

struct PathFigures {
    int Length = 0;           // of the longer of its two paths
    bool TemporaryArchive = false; // the temporary archive's path is the longer
    int LongestTemp = 0;      // the longest TEMP under which it fits
};

PathFigures MeasurePath(const InstallPath& path, int tempLength);

// Warnings for what fails under a TEMP of tempLength characters, problems
// for what fails under every TEMP. setupSubject names the setup command in
// messages ("--setup", or the package); setup.Command is empty for none.
void CheckInstallLimits(const SetupProgram& setup, const std::string& setupSubject,
                        const std::vector<InstallPath>& paths, int tempLength, Problems* problems);

// The figures for sfxpack test: the command line's, and the longest path's.
std::vector<std::string> DescribeInstallFigures(const SetupProgram& setup, const std::vector<InstallPath>& paths,
                                                int tempLength);
