// The command line: each argument is tested, case-sensitively, for the
// prefixes -p, -s and -f2; anything else is left for the setup program.
#include "stub/startup/Options.h"

#include <string.h>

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
        if (strncmp(argument, "-p", 2) == 0)
            CopyOptionValue(g_szPasswordArg, PASSWORD_BUFFER_SIZE, argument + 2);
        else if (strncmp(argument, "-s", 2) == 0)
            g_bSilent = 1;
        else if (strncmp(argument, "-f2", 3) == 0)
            CopyOptionValue(g_szLogPath, MAX_PATH, argument + 3);
    }
}
