/* verinfo.exe: the texts of a file's version information as Windows itself
 * reads them (GetFileVersionInfoW and VerQueryValueW, as Explorer's
 * properties do), for the tests of the version information that sfxpack
 * writes into a package.
 *
 *   verinfo.exe FILE KEY...
 *
 * For each key, one line
 *   <key> <value as UTF-8, in hex>      or      <key> missing
 * read from the string table of the first translation; the key \ gives the
 * fixed information's two numbers, "FILE PRODUCT" as "1.2.3.4 5.6.7.8",
 * in the same form. Exit code 0, or 1 when the file has no version
 * information. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

enum { PATH_SIZE = 512, UTF8_SIZE = 1024 };

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(argv[1], &ignored);
    if (size == 0)
        return 1;
    void* block = malloc(size);
    if (!block || !GetFileVersionInfoA(argv[1], 0, size, block))
        return 1;

    WORD* translation = NULL;
    UINT length = 0;
    if (!VerQueryValueW(block, L"\\VarFileInfo\\Translation", (void**)&translation, &length) || length < 4)
        return 1;
    for (int i = 2; i < argc; i++) {
        if (strcmp(argv[i], "\\") == 0) {
            VS_FIXEDFILEINFO* fixed = NULL;
            UINT fixedSize = 0;
            if (!VerQueryValueW(block, L"\\", (void**)&fixed, &fixedSize) || fixedSize < sizeof *fixed) {
                printf("\\ missing\n");
                continue;
            }
            char numbers[64];
            int length = snprintf(numbers, sizeof numbers, "%u.%u.%u.%u %u.%u.%u.%u",
                                  HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                                  HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS),
                                  HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
                                  HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS));
            printf("\\ ");
            for (int k = 0; k < length; k++)
                printf("%02x", (unsigned char)numbers[k]);
            printf("\n");
            continue;
        }
        wchar_t path[PATH_SIZE];
        wchar_t key[PATH_SIZE];
        MultiByteToWideChar(CP_ACP, 0, argv[i], -1, key, PATH_SIZE);
        _snwprintf(path, PATH_SIZE - 1, L"\\StringFileInfo\\%04x%04x\\%ls", translation[0], translation[1], key);
        path[PATH_SIZE - 1] = 0;
        wchar_t* value = NULL;
        UINT units = 0;
        if (!VerQueryValueW(block, path, (void**)&value, &units) || !value) {
            printf("%s missing\n", argv[i]);
            continue;
        }
        char utf8[UTF8_SIZE];
        int bytes = WideCharToMultiByte(CP_UTF8, 0, value, -1, utf8, sizeof utf8, NULL, NULL);
        printf("%s ", argv[i]);
        for (int k = 0; k + 1 < bytes; k++)
            printf("%02x", (unsigned char)utf8[k]);
        printf("\n");
    }
    free(block);
    return 0;
}
