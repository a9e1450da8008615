// The command line: each argument is tested, case-sensitively, for the
// prefixes of the stub's options (format/SetupCommandLine.h); anything else
// is left for the setup program.
#include "stub/startup/Options.h"

#include <string.h>

#include "format/SetupCommandLine.h"
#include "stub/startup/Globals.h"

// A value that does not fit its buffer counts as an empty value, as if the
// option had nothing after it: a cut password could match a package
// password the user never gave, and a cut log path would name another file.
// A later occurrence of the option still wins.
static void CopyOptionValue(char* buffer, int size, const char* value)
{
    if ((int)strlen(value) < size)
        lstrcpyA(buffer, value);
    else
        buffer[0] = '\0';
}

void ReadOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        const char* argument = argv[i];
        if (strncmp(argument, PASSWORD_OPTION, OPTION_PREFIX_LENGTH(PASSWORD_OPTION)) == 0)
            CopyOptionValue(g_szPasswordArg, PASSWORD_BUFFER_SIZE, argument + OPTION_PREFIX_LENGTH(PASSWORD_OPTION));
        else if (strncmp(argument, SILENT_OPTION, OPTION_PREFIX_LENGTH(SILENT_OPTION)) == 0)
            g_bSilent = 1;
        else if (strncmp(argument, LOG_OPTION, OPTION_PREFIX_LENGTH(LOG_OPTION)) == 0)
            CopyOptionValue(g_szLogPath, MAX_PATH, argument + OPTION_PREFIX_LENGTH(LOG_OPTION));
    }
}
