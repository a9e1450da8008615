/* The demo package's setup program. A real one would install something; this
 * one reports what it was given: its command line, its current directory and
 * the files that came with it (the folder it was extracted to), into the file
 * named by the environment variable DEMO_REPORT (or demo-report.txt in the
 * current directory). */
#include <stdio.h>
#include <string.h>
#include <windows.h>

/* The package's folders go two levels deep; a deeper tree is not ours. */
enum { MAX_DEPTH = 3 };

static void ListFiles(FILE* report, const char* directory, int depth)
{
    char pattern[MAX_PATH];
    WIN32_FIND_DATAA found;
    HANDLE search;
    if (_snprintf(pattern, sizeof(pattern), "%s\\*", directory) < 0)
        return;
    search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        char path[MAX_PATH];
        if (!strcmp(found.cFileName, ".") || !strcmp(found.cFileName, ".."))
            continue;
        fprintf(report, "  %*s%s%s\n", depth * 2, "", found.cFileName,
                (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? "\\" : "");
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && depth < MAX_DEPTH &&
            _snprintf(path, sizeof(path), "%s\\%s", directory, found.cFileName) > 0)
            ListFiles(report, path, depth + 1);
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

int main(void)
{
    char reportPath[MAX_PATH] = "demo-report.txt";
    char current[MAX_PATH] = "";
    char extracted[MAX_PATH] = "";
    char* lastBackslash;
    FILE* report;
    GetEnvironmentVariableA("DEMO_REPORT", reportPath, sizeof(reportPath));
    GetCurrentDirectoryA(sizeof(current), current);
    GetModuleFileNameA(NULL, extracted, sizeof(extracted));
    lastBackslash = strrchr(extracted, '\\');
    if (lastBackslash)
        *lastBackslash = 0;
    report = fopen(reportPath, "w");
    if (!report)
        return 1;
    fprintf(report, "command line: %s\n", GetCommandLineA());
    fprintf(report, "current directory: %s\n", current);
    fprintf(report, "files beside SETUP.EXE (%s):\n", extracted);
    ListFiles(report, extracted, 0);
    fclose(report);
    return 0;
}
