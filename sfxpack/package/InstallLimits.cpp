#include "sfxpack/package/InstallLimits.h"

#include <string.h>

#include <algorithm>

#include "format/PackageFormat.h"
#include "format/SetupCommandLine.h"

static_assert(SETUP_COMMAND_LINE_LIMIT == SETUP_COMMAND_LINE_SIZE - 1, "the stub's command line buffer");

namespace {

// Every run unpacks into a folder of its own below TEMP.
int WorkDirLength(int tempLength)
{
    return tempLength + RUN_FOLDER_NAME_LENGTH;
}

// The longest TEMP under which the stub can make its working directory.
const int LONGEST_USABLE_TEMP = LONGEST_TEMP_LENGTH - RUN_FOLDER_NAME_LENGTH;

// A working directory as the stub makes it under a TEMP of tempLength
// characters (a drive's root at the least), without a blank.
std::string WorkDirOfLength(int tempLength)
{
    std::string directory = "C:\\";
    if (tempLength > SHORTEST_TEMP_LENGTH)
        directory += std::string((size_t)(tempLength - SHORTEST_TEMP_LENGTH - 1), 'T') + "\\";
    return directory + RUN_FOLDER_PREFIX + std::string(RUN_FOLDER_DIGITS, '0') + "\\";
}

std::string UnderTemp(int tempLength)
{
    return "under a TEMP of " + std::to_string(tempLength) + " characters (" +
           std::to_string(WorkDirLength(tempLength)) + " with the run's own folder)";
}

// Where a program of the system is measured.
std::string SystemProgramWhere(const SetupProgram& setup)
{
    return setup.Form == SETUP_PROGRAM_NAME ? "from the system folder (" ASSUMED_SYSTEM_FOLDER " assumed)"
                                            : "by its full path";
}

const char* const UNDER_SHORTEST_TEMP = "even under the shortest TEMP (C:\\)";

std::string PathWhat(const PathFigures& figures)
{
    return figures.TemporaryArchive ? "the path of its temporary archive (" TEMP_ARCHIVE_NAME ")" : "its path";
}

} // namespace

CommandLineFigures MeasureCommandLine(const SetupProgram& setup, int tempLength)
{
    int owner = setup.Owner();
    std::string folder = owner == SETUP_PROGRAM_OF_PACKAGE ? WorkDirOfLength(tempLength) : setup.SystemFolder();
    // Room for the whole line: nothing here is cut, only measured.
    std::vector<char> line(folder.size() + setup.Command.size() + SETUP_COMMAND_LINE_SIZE);
    char stub[] = "SFXSTUB.EXE";
    char* argv[] = {stub, nullptr};
    // No argument is quoted: the code page does not matter.
    BuildSetupCommandLine(line.data(), (int)line.size(), owner, folder.c_str(), setup.Command.c_str(), 1, argv,
                          nullptr);
    CommandLineFigures figures;
    figures.Length = (int)strlen(line.data());
    figures.Left = SETUP_COMMAND_LINE_LIMIT - figures.Length;
    if (owner == SETUP_PROGRAM_OF_SYSTEM) {
        // The line holds no TEMP: only the run's folder limits it.
        figures.LongestTemp = LONGEST_USABLE_TEMP;
        return figures;
    }
    // The line grows with the working directory, character for character.
    int rest = figures.Length - WorkDirLength(tempLength);
    figures.LongestTemp = std::min(LONGEST_USABLE_TEMP, SETUP_COMMAND_LINE_LIMIT - RUN_FOLDER_NAME_LENGTH - rest);
    return figures;
}

PathFigures MeasurePath(const InstallPath& path, int tempLength)
{
    PathFigures figures;
    figures.TemporaryArchive = path.FileLength < TEMP_ARCHIVE_NAME_LENGTH;
    int relative = (int)(path.SubdirectoryLength + std::max<size_t>(path.FileLength, TEMP_ARCHIVE_NAME_LENGTH));
    figures.Length = WorkDirLength(tempLength) + relative;
    figures.LongestTemp = std::min(LONGEST_USABLE_TEMP, STUB_PATH_LIMIT - WorkDirLength(0) - relative);
    return figures;
}

void CheckInstallLimits(const SetupProgram& setup, const std::string& setupSubject,
                        const std::vector<InstallPath>& paths, int tempLength, Problems* problems)
{
    bool setupProgram = !setup.Command.empty();
    if (setupProgram && setup.Owner() == SETUP_PROGRAM_OF_SYSTEM) {
        CommandLineFigures figures = MeasureCommandLine(setup, tempLength);
        if (figures.Left < 0)
            problems->Add(setupSubject, "the setup program's command line would be " + std::to_string(figures.Length) +
                                            " characters " + SystemProgramWhere(setup) + ", past the " +
                                            std::to_string(SETUP_COMMAND_LINE_LIMIT) + " the stub allows");
    } else if (setupProgram) {
        CommandLineFigures shortest = MeasureCommandLine(setup, SHORTEST_TEMP_LENGTH);
        CommandLineFigures assumed = MeasureCommandLine(setup, tempLength);
        if (shortest.Left < 0) {
            problems->Add(setupSubject, "the setup program's command line would be " +
                                            std::to_string(shortest.Length) + " characters " + UNDER_SHORTEST_TEMP +
                                            ", past the " + std::to_string(SETUP_COMMAND_LINE_LIMIT) + " the stub allows");
        } else if (assumed.Left < 0) {
            problems->Warn(setupSubject, "the setup program's command line is " + std::to_string(assumed.Length) +
                                             " characters " + UnderTemp(tempLength) +
                                             ", past the " + std::to_string(SETUP_COMMAND_LINE_LIMIT) +
                                             " the stub allows before any argument the package is "
                                             "started with; it fits only under a TEMP of up to " +
                                             std::to_string(assumed.LongestTemp));
        } else if (assumed.Left < CALLER_ARGUMENTS_RESERVE) {
            problems->Warn(setupSubject, "the setup program's command line takes " + std::to_string(assumed.Length) +
                                             " of its " + std::to_string(SETUP_COMMAND_LINE_LIMIT) + " characters " + UnderTemp(tempLength) +
                                             ", leaving " + std::to_string(assumed.Left) +
                                             " for the arguments the package is started with (-s takes 3)");
        }
    }
    if (tempLength > LONGEST_USABLE_TEMP)
        problems->Warn(setupProgram ? setupSubject : "--temp-length",
                       "under a TEMP of " + std::to_string(tempLength) +
                           " characters the stub cannot make the run's own folder, which must "
                           "fit its " + std::to_string(LONGEST_TEMP_LENGTH) +
                           "-character working directory; it can under a TEMP of up "
                           "to " + std::to_string(LONGEST_USABLE_TEMP));
    for (const InstallPath& path : paths) {
        PathFigures shortest = MeasurePath(path, SHORTEST_TEMP_LENGTH);
        PathFigures assumed = MeasurePath(path, tempLength);
        if (shortest.Length > STUB_PATH_LIMIT)
            problems->Add(path.Subject, PathWhat(shortest) + " would be " + std::to_string(shortest.Length) +
                                            " characters " + UNDER_SHORTEST_TEMP + ", past the " + std::to_string(STUB_PATH_LIMIT) + " Windows allows");
        else if (assumed.Length > STUB_PATH_LIMIT)
            problems->Warn(path.Subject, PathWhat(assumed) + " is " + std::to_string(assumed.Length) +
                                             " characters " + UnderTemp(tempLength) +
                                             ", past the " + std::to_string(STUB_PATH_LIMIT) + " Windows allows; it fits under a TEMP of up to " +
                                             std::to_string(assumed.LongestTemp));
    }
}

std::vector<std::string> DescribeInstallFigures(const SetupProgram& setup, const std::vector<InstallPath>& paths,
                                                int tempLength)
{
    std::vector<std::string> lines;
    bool setupProgram = !setup.Command.empty();
    if (setupProgram && setup.Owner() == SETUP_PROGRAM_OF_SYSTEM) {
        CommandLineFigures figures = MeasureCommandLine(setup, tempLength);
        lines.push_back("setup command line: " + std::to_string(figures.Length) + " of " +
                        std::to_string(SETUP_COMMAND_LINE_LIMIT) + " characters, a program of the system " +
                        SystemProgramWhere(setup) + "; the arguments the package is started with are not passed on");
    } else if (setupProgram) {
        CommandLineFigures figures = MeasureCommandLine(setup, tempLength);
        lines.push_back("setup command line: " + std::to_string(figures.Length) + " of " + std::to_string(SETUP_COMMAND_LINE_LIMIT) + " characters " +
                        UnderTemp(tempLength) + "; " + std::to_string(std::max(figures.Left, 0)) +
                        " left for the arguments the package is started with; fits under a TEMP of up to " +
                        std::to_string(figures.LongestTemp));
    }
    const InstallPath* longest = nullptr;
    PathFigures longestFigures;
    for (const InstallPath& path : paths) {
        PathFigures figures = MeasurePath(path, tempLength);
        if (!longest || figures.Length > longestFigures.Length) {
            longest = &path;
            longestFigures = figures;
        }
    }
    if (longest)
        lines.push_back("longest path: " + std::to_string(longestFigures.Length) + " of " +
                        std::to_string(STUB_PATH_LIMIT) + " characters " + UnderTemp(tempLength) + ", " +
                        (longestFigures.TemporaryArchive ? "the temporary archive of " : "") + longest->Name +
                        "; fits under a TEMP of up to " + std::to_string(longestFigures.LongestTemp));
    return lines;
}
