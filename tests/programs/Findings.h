/* What the hostile packages of sfxpack run's tests (attack.c, hostile.c)
 * share: their findings written one line at a time, the environment among
 * them, and small files read and appended to whole. Static functions: each
 * program is one source. */
#pragma once
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

/* One line of text, format and arguments as printf's, with its '\n', into
 * out; a line longer than the buffer is cut. */
static void SayTo(HANDLE out, const char* format, va_list arguments)
{
    static char line[65536];
    DWORD written;
    int length = vsnprintf(line, sizeof line - 1, format, arguments);
    if (length < 0)
        return;
    if (length > (int)sizeof line - 2)
        length = (int)sizeof line - 2;
    line[length++] = '\n';
    WriteFile(out, line, (DWORD)length, &written, NULL);
}

static void SayLineTo(HANDLE out, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    SayTo(out, format, arguments);
    va_end(arguments);
}

/* Each variable of the process's environment, a line "env NAME=VALUE". */
static void SayEnvironmentTo(HANDLE out)
{
    char* block = GetEnvironmentStringsA();
    char* entry;
    for (entry = block; entry && *entry; entry += strlen(entry) + 1)
        SayLineTo(out, "env %s", entry);
    FreeEnvironmentStringsA(block);
}

/* text appended to the file name (made first with OPEN_ALWAYS, or only
 * when it is there with OPEN_EXISTING): 1 when all of it was written. */
static int AppendTo(const char* name, const char* text, DWORD disposition)
{
    DWORD written;
    HANDLE file = CreateFileA(name, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, disposition,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    int done;
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    done = WriteFile(file, text, (DWORD)strlen(text), &written, NULL) && written == strlen(text);
    CloseHandle(file);
    return done;
}

/* A whole small file (NUL bytes kept), read through name; its length or -1. */
static int ReadSmall(const char* name, char* text, int size)
{
    DWORD got = 0, total = 0;
    HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    while (total < (DWORD)size - 1 && ReadFile(file, text + total, size - 1 - total, &got, NULL) && got > 0)
        total += got;
    CloseHandle(file);
    text[total] = 0;
    return (int)total;
}
