/* iconview.exe: a file's icons and manifest as Windows itself reads them,
 * for the tests of the resources that sfxpack build writes into a package.
 *
 *   iconview.exe FILE icon SIZE...
 *       The file's icon as the shell extracts it (PrivateExtractIconsW,
 *       the first icon group), at each size.
 *   iconview.exe FILE group ID SIZE...
 *       The icon group ID as a program loads it from its module:
 *       LoadLibraryExW as an image resource, LookupIconIdFromDirectoryEx
 *       for the size, CreateIconFromResourceEx.
 *   iconview.exe FILE manifest
 *       The manifest (RT_MANIFEST 1), as one line "manifest <hex>".
 *
 * Each icon is one line
 *   icon <size asked> <width> <height> <pixels>
 * its pixels as hex, 4 bytes each (blue, green, red, alpha), top row first:
 * the colour bitmap of GetIconInfo, read with GetDIBits at 32 bits.
 * Exit code 0, or 1 when anything asked for is missing. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

enum { PATH_SIZE = 1024, SIDE_MAX = 256 };

static int PrintIcon(HICON icon, int size)
{
    ICONINFO info;
    BITMAP bitmap;
    if (!icon || !GetIconInfo(icon, &info))
        return 1;
    if (!info.hbmColor || !GetObjectA(info.hbmColor, sizeof bitmap, &bitmap) || bitmap.bmWidth > SIDE_MAX ||
        bitmap.bmHeight > SIDE_MAX)
        return 1;
    int width = bitmap.bmWidth, height = bitmap.bmHeight;
    BITMAPINFO format;
    memset(&format, 0, sizeof format);
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = width;
    format.bmiHeader.biHeight = -height; /* top row first */
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    unsigned char* pixels = malloc((size_t)width * height * 4);
    HDC screen = GetDC(NULL);
    int rows = pixels ? GetDIBits(screen, info.hbmColor, 0, height, pixels, &format, DIB_RGB_COLORS) : 0;
    ReleaseDC(NULL, screen);
    if (rows != height) {
        free(pixels);
        return 1;
    }
    printf("icon %d %d %d ", size, width, height);
    for (int i = 0; i < width * height * 4; i++)
        printf("%02x", pixels[i]);
    printf("\n");
    free(pixels);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
    return 0;
}

static int ShellIcons(const wchar_t* file, int count, char** sizes)
{
    int failed = 0;
    for (int i = 0; i < count; i++) {
        int size = atoi(sizes[i]);
        HICON icon = NULL;
        UINT id = 0;
        if (PrivateExtractIconsW(file, 0, size, size, &icon, &id, 1, LR_DEFAULTCOLOR) != 1)
            failed = 1;
        else
            failed |= PrintIcon(icon, size);
    }
    return failed;
}

static int GroupIcons(HMODULE module, int group, int count, char** sizes)
{
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(group), (LPCWSTR)RT_GROUP_ICON);
    BYTE* directory = found ? LockResource(LoadResource(module, found)) : NULL;
    if (!directory)
        return 1;
    int failed = 0;
    for (int i = 0; i < count; i++) {
        int size = atoi(sizes[i]);
        int id = LookupIconIdFromDirectoryEx(directory, TRUE, size, size, LR_DEFAULTCOLOR);
        HRSRC image = id ? FindResourceW(module, MAKEINTRESOURCEW(id), (LPCWSTR)RT_ICON) : NULL;
        BYTE* bits = image ? LockResource(LoadResource(module, image)) : NULL;
        if (!bits) {
            failed = 1;
            continue;
        }
        HICON icon = CreateIconFromResourceEx(bits, SizeofResource(module, image), TRUE, 0x00030000, size, size,
                                              LR_DEFAULTCOLOR);
        failed |= PrintIcon(icon, size);
    }
    return failed;
}

static int Manifest(HMODULE module)
{
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), (LPCWSTR)RT_MANIFEST);
    const unsigned char* text = found ? LockResource(LoadResource(module, found)) : NULL;
    if (!text)
        return 1;
    DWORD size = SizeofResource(module, found);
    printf("manifest ");
    for (DWORD i = 0; i < size; i++)
        printf("%02x", text[i]);
    printf("\n");
    return 0;
}

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    wchar_t file[PATH_SIZE];
    MultiByteToWideChar(CP_ACP, 0, argv[1], -1, file, PATH_SIZE);
    if (strcmp(argv[2], "icon") == 0)
        return ShellIcons(file, argc - 3, argv + 3);
    HMODULE module = LoadLibraryExW(file, NULL, LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
    if (!module)
        return 1;
    if (strcmp(argv[2], "group") == 0 && argc >= 4)
        return GroupIcons(module, atoi(argv[3]), argc - 4, argv + 4);
    if (strcmp(argv[2], "manifest") == 0)
        return Manifest(module);
    return 2;
}
