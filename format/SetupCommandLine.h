// The setup program's command line, as the stub builds it from the package's
// setup command. A program of the package is started from the working
// directory, with the stub's own arguments and, for SETUP.EXE, " -sms":
//
//   ["]WorkDir PROGRAM["] ARG1 ARG2 ... TAIL[ -sms]
//
// PROGRAM is the setup command up to its first space, TAIL the rest from
// that space on; the program path is quoted when the working directory holds
// a blank; ARG1... are the stub's arguments but those beginning with "-p"
// (the password), each after one space, quoted by the runtime's rules when
// it holds blanks or quotes; " -sms" ends the line when the setup command
// names SETUP.EXE in any letter case.
//
// A program of the system (one the package does not carry: "msiexec.exe
// /i x.msi") is started by its full path, or a name alone from the system
// folder, with the setup command's own arguments and nothing else: the
// stub's options and -sms are meant for a setup program of the package, and
// another program would misread them (msiexec takes -f for "repair"):
//
//   ["]SYSTEM\["]PROGRAM TAIL      or      PROGRAM TAIL
//
// The stub runs the line; sfxpack measures it, so that a package whose line
// cannot fit is caught when it is built.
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

// The forms of the program part, which say where the stub takes it from.
enum {
    // A name alone ("SETUP.EXE", "msiexec.exe"): the package's file at the
    // top of the working directory when the run wrote one, else the system
    // folder's (never the current folder's or one on PATH, where anyone may
    // have put a program of that name).
    SETUP_PROGRAM_NAME,
    // A drive's root or a share ("C:\...", "\\server\..."): the system's,
    // as it stands.
    SETUP_PROGRAM_FULL_PATH,
    // Any other path ("bin\setup.exe"): the package's, below the working
    // directory.
    SETUP_PROGRAM_PATH
};

// The form of the setup command's program part, walked character by
// character in the code page that isLeadByte tests.
int SetupProgramForm(const char* setupCommand, LeadByteTest isLeadByte);

// Whose program the line starts.
enum { SETUP_PROGRAM_OF_PACKAGE, SETUP_PROGRAM_OF_SYSTEM };

// Builds the line into line (size bytes). folder comes before the program
// part: the working directory for a program of the package; the system
// folder with its closing backslash, or "" for a full path, for one of the
// system. For a program of the package, argv[1] to argv[argc - 1] follow,
// whose text is in the code page that isLeadByte tests (NULL for a
// single-byte one; see NameRule.h). 1 when it fits; 0 (and line empty) when
// it would not.
int BuildSetupCommandLine(char* line, int size, int owner, const char* folder, const char* setupCommand, int argc,
                          char** argv, LeadByteTest isLeadByte);
