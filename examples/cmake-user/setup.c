/* The example's setup program: "installs" the package's README.TXT into the
 * folder named by its first argument (options, such as the -sms the stub
 * adds, are passed over), creating that folder, and exits 0 on success. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

int main(int argc, char** argv)
{
    char source[MAX_PATH], target[MAX_PATH];
    const char* folder = NULL;
    for (int i = 1; i < argc && !folder; i++)
        if (argv[i][0] != '-')
            folder = argv[i];
    if (!folder) {
        fprintf(stderr, "usage: SETUP.EXE FOLDER\n");
        return 2;
    }
    /* README.TXT lies beside this program in the package's working folder. */
    DWORD length = GetModuleFileNameA(NULL, source, sizeof source);
    char* slash = length ? strrchr(source, '\\') : NULL;
    if (!slash || _snprintf(slash + 1, sizeof source - (slash + 1 - source), "README.TXT") < 0)
        return 1;
    if (_snprintf(target, sizeof target, "%s\\README.TXT", folder) < 0)
        return 1;
    CreateDirectoryA(folder, NULL);
    if (!CopyFileA(source, target, FALSE)) {
        fprintf(stderr, "SETUP.EXE: cannot copy %s to %s\n", source, target);
        return 1;
    }
    return 0;
}
