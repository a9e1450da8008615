#include "format/SetupCommandLine.h"

#include "format/NameRule.h"
#include "format/UpperAscii.h"

#include <string.h>

static const char SETUP_EXE_NAME[] = "SETUP.EXE";
static const char SMS_OPTION[] = " -sms";

// Appends text to the command line being built; 0 when it would not fit
// (the line is then left as it was before the call).
static int AppendText(char* line, int size, int* used, const char* text, int length)
{
    if (length > size - 1 - *used)
        return 0;
    memcpy(line + *used, text, length);
    *used += length;
    line[*used] = '\0';
    return 1;
}

static int AppendChar(char* line, int size, int* used, char ch)
{
    return AppendText(line, size, used, &ch, 1);
}

// An argument that the runtime would split differently, or drop, when passed
// bare: one holding blanks or quotes, or an empty one.
static int NeedsQuotes(const char* argument)
{
    if (argument[0] == '\0')
        return 1;
    return strpbrk(argument, " \t\n\v\"") != NULL;
}

// Appends an argument in quotes by the rules with which the runtime and
// CommandLineToArgvW split a command line: backslashes count literally
// unless they precede a quote, where each is doubled and the quote escaped;
// backslashes before the closing quote are doubled too. The argument is
// walked character by character: the trail byte of a double-byte character
// (0x5C in code page 932) is no backslash, and doubling it would turn the
// closing quote into a literal one.
static int AppendQuoted(char* line, int size, int* used, const char* argument, LeadByteTest isLeadByte)
{
    int length = (int)strlen(argument);
    if (!AppendChar(line, size, used, '"'))
        return 0;
    for (int i = 0;;) {
        int backslashes = 0;
        while (i < length && argument[i] == '\\') {
            ++backslashes;
            ++i;
        }
        int copies = backslashes;
        if (i == length || argument[i] == '"')
            copies = backslashes * 2;
        for (int n = 0; n < copies; ++n) {
            if (!AppendChar(line, size, used, '\\'))
                return 0;
        }
        if (i == length)
            break;
        if (argument[i] == '"' && !AppendChar(line, size, used, '\\'))
            return 0;
        int width = NameCharacterWidth(argument, length, i, isLeadByte);
        if (!AppendText(line, size, used, argument + i, width))
            return 0;
        i += width;
    }
    return AppendChar(line, size, used, '"');
}

// SETUP.EXE anywhere in the setup command (the field's 127 characters at
// most), in any letter case: the letters a to z are compared upper-cased,
// byte by byte (UpperAscii).
static int NamesSetupExe(const char* setupCommand)
{
    char upper[SETUP_COMMAND_LINE_SIZE];
    int i = 0;
    for (; i < SETUP_COMMAND_LINE_SIZE - 1 && setupCommand[i]; i++) {
        upper[i] = (char)UpperAscii(setupCommand[i]);
    }
    upper[i] = '\0';
    return strstr(upper, SETUP_EXE_NAME) != NULL;
}

static int IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

int SetupProgramForm(const char* setupCommand, LeadByteTest isLeadByte)
{
    int length = SetupProgramLength(setupCommand);
    int firstSeparator = FindPartEnd(setupCommand, length, 0, isLeadByte);
    // No ':' is a trail byte; one makes no name alone ("C:x.exe").
    if (firstSeparator == length && !memchr(setupCommand, ':', length))
        return SETUP_PROGRAM_NAME;
    // "\\server\..." or "C:\...": the second character is ASCII after a
    // separator, and a drive's ':' is never the trail of its letter.
    if ((firstSeparator == 0 && IsSeparator(setupCommand[1])) || (firstSeparator == 2 && setupCommand[1] == ':'))
        return SETUP_PROGRAM_FULL_PATH;
    return SETUP_PROGRAM_PATH;
}

int BuildSetupCommandLine(char* line, int size, int owner, const char* folder, const char* setupCommand, int argc,
                          char** argv, LeadByteTest isLeadByte)
{
    int used = 0;
    line[0] = '\0';

    int programLength = SetupProgramLength(setupCommand);
    const char* tail = setupCommand[programLength] ? setupCommand + programLength : NULL;
    int folderLength = (int)strlen(folder);

    // The program part ends before the first space, so a blank in the
    // program path can only come from the folder.
    int quoteProgram = strchr(folder, ' ') != NULL;
    if (quoteProgram && !AppendChar(line, size, &used, '"'))
        goto too_long;
    if (!AppendText(line, size, &used, folder, folderLength)
        || !AppendText(line, size, &used, setupCommand, programLength))
        goto too_long;
    if (quoteProgram && !AppendChar(line, size, &used, '"'))
        goto too_long;

    if (owner == SETUP_PROGRAM_OF_SYSTEM)
        argc = 0;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        // The password option never reaches the setup program.
        if (strncmp(argument, PASSWORD_OPTION, OPTION_PREFIX_LENGTH(PASSWORD_OPTION)) == 0)
            continue;
        if (!AppendChar(line, size, &used, ' '))
            goto too_long;
        int fits = NeedsQuotes(argument) ? AppendQuoted(line, size, &used, argument, isLeadByte)
                                         : AppendText(line, size, &used, argument, (int)strlen(argument));
        if (!fits)
            goto too_long;
    }

    if (tail && !AppendText(line, size, &used, tail, (int)strlen(tail)))
        goto too_long;

    if (owner == SETUP_PROGRAM_OF_PACKAGE && NamesSetupExe(setupCommand) &&
        !AppendText(line, size, &used, SMS_OPTION, sizeof SMS_OPTION - 1))
        goto too_long;
    return 1;

too_long:
    line[0] = '\0';
    return 0;
}
