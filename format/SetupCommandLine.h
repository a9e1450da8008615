// The setup program's command line, as the stub builds it from the working
// directory, the package's setup command and the stub's own arguments:
//
//   ["]WorkDir PROGRAM["] ARG1 ARG2 ... TAIL[ -sms]
//
// PROGRAM is the setup command up to its first space, TAIL the rest from
// that space on; the program path is quoted when the working directory holds
// a blank; ARG1... are the stub's arguments but those beginning with "-p"
// (the password), each after one space, quoted by the runtime's rules when
// it holds blanks or quotes; " -sms" ends the line when the setup command
// names SETUP.EXE in any letter case. The stub runs the line; sfxpack
// measures it, so that a package whose line cannot fit is caught when it is
// built.
#pragma once

#include <string.h>

#include "format/NameRule.h"

enum {
    SETUP_COMMAND_LINE_SIZE = 128 // the stub's buffer: 127 characters and the terminator
};

// The stub's own options. An argument that begins with one of these, in
// this letter case, is that option, and the rest of it is the option's
// value: -pPASSWORD, -s, -f2LOGFILE.
#define PASSWORD_OPTION "-p"
#define SILENT_OPTION "-s"
#define LOG_OPTION "-f2"
#define OPTION_PREFIX_LENGTH(option) ((int)sizeof option - 1)

// The length of the setup command's program part: the program part ends at
// the first space, and the rest, that space included, is the package's own
// argument tail. (Inline: the stub calls it once.)
inline int SetupProgramLength(const char* setupCommand)
{
    const char* space = strchr(setupCommand, ' ');
    return space ? (int)(space - setupCommand) : (int)strlen(setupCommand);
}

// Builds the line into line (size bytes) from argv[1] to argv[argc - 1],
// whose text is in the code page that isLeadByte tests (NULL for a
// single-byte one; see NameRule.h). 1 when it fits; 0 (and line empty) when
// it would not.
int BuildSetupCommandLine(char* line, int size, const char* workDir, const char* setupCommand, int argc,
                          char** argv, LeadByteTest isLeadByte);
