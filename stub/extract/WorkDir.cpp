// The working directory: TEMP when its drive is fixed and has room, else
// ~TEMPEX.DIR under the Windows directory; the folder of its own that every
// run makes there; and the creation of each segment's directories below it.
#include "stub/extract/WorkDir.h"

#include <direct.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "format/UpperAscii.h"
#include "format/PackageFormat.h"
#include "stub/extract/OwnFile.h"
#include "stub/extract/Paths.h"
#include "stub/extract/Remove.h"
#include "stub/resources/resource.h"
#include "stub/startup/Globals.h"
#include "stub/startup/Messages.h"

int g_bFallbackWorkDir;
char g_szFallbackDir[WORK_DIR_BUFFER_SIZE];
char g_szSelectedWorkDir[WORK_DIR_BUFFER_SIZE];

static const char FALLBACK_DIR_NAME[] = "~TEMPEX.DIR";
// A run's own folder: "~ZV" and five hexadecimal digits (RUN_FOLDER_DIGITS),
// eight characters in all, so that the setup program's command line (127
// characters, the working directory included) loses only nine to it.
static const char RUN_FOLDER_FORMAT[] = "%s" RUN_FOLDER_PREFIX "%05X\\";

enum {
    CHAIN_PART_SIZE = 256, // the leading part of the relative path
    RUN_FOLDER_TRIES = 100,
    RUN_FOLDER_NUMBER_MASK = (1 << (4 * RUN_FOLDER_DIGITS)) - 1
};

int HasEnoughSpace(DWORD neededSize, DWORD sectorsPerCluster, DWORD bytesPerSector, DWORD freeClusters)
{
    if (bytesPerSector == 0)
        return 0;
    // Free sectors are counted in 64 bits: clusters times sectors per
    // cluster passes 2^32 on a disk with more than 2 TB free (512-byte
    // sectors), and a wrapped count would turn a roomy disk down.
    ULONGLONG neededSectors = (ULONGLONG)(neededSize / bytesPerSector) + 1;
    ULONGLONG freeSectors = (ULONGLONG)freeClusters * sectorsPerCluster;
    return neededSectors < freeSectors;
}

// The drive test: the root is the candidate's first three characters,
// whatever they are; a removable drive, a root the free-space query rejects,
// or too little room fails it.
static int DriveIsUsable(const char* candidate, DWORD neededSize)
{
    char root[4];
    lstrcpynA(root, candidate, sizeof root);
    if (GetDriveTypeA(root) == DRIVE_REMOVABLE)
        return 0;
    DWORD sectorsPerCluster, bytesPerSector, freeClusters, totalClusters;
    if (!GetDiskFreeSpaceA(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters))
        return 0;
    return HasEnoughSpace(neededSize, sectorsPerCluster, bytesPerSector, freeClusters);
}

// Upper-cases the candidate's ASCII letters, as _strupr does in the "C"
// locale, but character by character: byte by byte, the trail byte of a
// double-byte character could become another character, and the path name
// another directory. (A lead byte is never an ASCII letter.)
static void UpperCasePath(char* path)
{
    for (char* p = path; *p; p = CharNextA(p))
        *p = (char)UpperAscii(*p);
}

// The length of the stub's own file; FALSE when its path or the file is not
// available.
static BOOL GetStubFileSize(DWORD* size)
{
    long fileLength;
    FILE* stub = OpenOwnFile(g_hInstance, &fileLength);
    if (!stub)
        return FALSE;
    fclose(stub);
    if (fileLength < 0)
        return FALSE;
    *size = (DWORD)fileLength;
    return TRUE;
}

// TEMP in the ANSI code page (out: MAX_PATH bytes), read through the wide call: a value that the
// code page cannot hold is taken in its short (8.3) form, which is ASCII,
// and one that has no exact ANSI form either way (a folder that does not
// exist, a volume without short names) counts as not set. The ANSI
// environment would give a best-fit spelling, which names another folder or
// none.
static BOOL GetTempInAnsi(char* out)
{
    WCHAR wide[MAX_PATH];
    WCHAR shortForm[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(L"TEMP", wide, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return FALSE;
    if (ToExactAnsi(wide, out))
        return TRUE;
    length = GetShortPathNameW(wide, shortForm, MAX_PATH);
    return length && length < MAX_PATH && ToExactAnsi(shortForm, out);
}

BOOL SelectWorkDir(char* workDir)
{
    char candidate[WORK_DIR_BUFFER_SIZE];
    DWORD neededSize;

    g_bFallbackWorkDir = 0;
    g_szFallbackDir[0] = '\0';
    workDir[0] = '\0';
    if (!GetStubFileSize(&neededSize))
        return FALSE;

    // TEMP, with a backslash added when its last character is none. The test
    // is by character, not by byte: a double-byte character whose trail byte
    // is 0x5C does not end the path, and without the backslash every file
    // would land in a sibling folder named like TEMP and the file's folder
    // together. A value that is empty, or that would not fit the 127
    // characters of the working directory with its backslash and the run's
    // own folder, is passed over for the fallback.
    char temp[MAX_PATH];
    if (GetTempInAnsi(temp) && temp[0] &&
        JoinPath3(candidate, (int)sizeof candidate - RUN_FOLDER_NAME_LENGTH, temp, SeparatorAfter(temp), "")) {
        UpperCasePath(candidate);
        if (DriveIsUsable(candidate, neededSize)) {
            lstrcpyA(workDir, candidate);
            return TRUE;
        }
    }

    // The fallback: Windows directory, backslash, ~TEMPEX.DIR, backslash (the
    // last one added below, so its room is kept). A Windows directory too
    // long for that ends the selection.
    char windows[MAX_PATH];
    UINT length = GetWindowsDirectoryA(windows, sizeof windows);
    if (length == 0 || length >= sizeof windows ||
        !JoinPath3(candidate, (int)sizeof candidate - 1, windows, SeparatorAfter(windows), FALLBACK_DIR_NAME))
        return FALSE;
    UpperCasePath(candidate);

    // Only a directory this run created is marked for removal at the end; one
    // that was there already is used as it is.
    if (_mkdir(candidate) == 0) {
        g_bFallbackWorkDir = 1;
        lstrcpyA(g_szFallbackDir, candidate);
    }
    lstrcatA(candidate, "\\");

    if (!DriveIsUsable(candidate, neededSize))
        return FALSE;
    lstrcpyA(workDir, candidate);
    return TRUE;
}

// IDS_MKDIR_FAILED with the directory that could not be made.
static int ReportChainFailure(const char* directory)
{
    ReportMessage(GetMessageOwner(), IDS_MKDIR_FAILED, MB_OK, directory);
    return 0;
}

// The run's own folder is closed to others: full control for the user the
// stub runs as, SYSTEM and the Administrators, inherited by everything made
// in it, and nothing inherited from above. A TEMP that every user may write
// into (C:\Windows\Temp, for a package run as SYSTEM) would otherwise
// hand its rights on, and another user could plant a DLL or a folder in the
// run's folder, or swap its files, before the setup program starts.
static const struct {
    BYTE Revision, SubAuthorityCount;
    SID_IDENTIFIER_AUTHORITY Authority;
    DWORD SubAuthority[2];
} LOCAL_SYSTEM_SID = {SID_REVISION, 1, {SECURITY_NT_AUTHORITY}, {SECURITY_LOCAL_SYSTEM_RID, 0}},
  ADMINISTRATORS_SID = {SID_REVISION, 2, {SECURITY_NT_AUTHORITY},
                        {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}};

enum { TOKEN_USER_SIZE = sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE, RUN_FOLDER_ACL_SIZE = 256 };

struct RunFolderSecurity {
    SECURITY_ATTRIBUTES Attributes;
    SECURITY_DESCRIPTOR Descriptor;
    DWORD Acl[RUN_FOLDER_ACL_SIZE / sizeof(DWORD)];
    DWORD User[TOKEN_USER_SIZE / sizeof(DWORD) + 1];
};

static BOOL BuildRunFolderSecurity(RunFolderSecurity* security)
{
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return FALSE;
    DWORD length;
    BOOL known = GetTokenInformation(token, TokenUser, security->User, sizeof security->User, &length);
    CloseHandle(token);
    if (!known)
        return FALSE;
    PACL acl = (PACL)security->Acl;
    PSID sids[] = {((TOKEN_USER*)security->User)->User.Sid, (PSID)&LOCAL_SYSTEM_SID, (PSID)&ADMINISTRATORS_SID};
    if (!InitializeAcl(acl, sizeof security->Acl, ACL_REVISION))
        return FALSE;
    for (PSID sid : sids) {
        if (!AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS,
                                   sid))
            return FALSE;
    }
    if (!InitializeSecurityDescriptor(&security->Descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&security->Descriptor, TRUE, acl, FALSE))
        return FALSE;
    // Protected: no rights come down from the folder above.
    security->Descriptor.Control |= SE_DACL_PROTECTED;
    security->Attributes.nLength = sizeof security->Attributes;
    security->Attributes.lpSecurityDescriptor = &security->Descriptor;
    security->Attributes.bInheritHandle = FALSE;
    return TRUE;
}

int MakeRunFolder(const char* baseDir, char* workDir)
{
    // The names are tried in turn from one the tick count gives: two runs
    // started in the same moment, or a folder that a killed run left, cost
    // a try each. CreateDirectoryA fails on a name that exists, so a folder
    // that is there already, whoever made it, is never taken over; one that
    // is still being deleted (access denied) costs a try too.
    char folder[MAX_PATH];
    lstrcpynA(folder, baseDir, MAX_PATH);
    RunFolderSecurity security;
    if (!BuildRunFolderSecurity(&security))
        return ReportChainFailure(folder);
    DWORD number = GetTickCount();
    for (int tries = 0; tries < RUN_FOLDER_TRIES; tries++, number++) {
        wsprintfA(folder, RUN_FOLDER_FORMAT, baseDir, (unsigned)(number & RUN_FOLDER_NUMBER_MASK));
        // The folder with its backslash must fit the working directory.
        if (lstrlenA(folder) >= WORK_DIR_BUFFER_SIZE)
            break;
        StripTrailingBackslash(folder);
        if (!RecordWritten(folder, 1))
            break;
        if (CreateDirectoryA(folder, &security.Attributes)) {
            lstrcpyA(workDir, folder);
            lstrcatA(workDir, "\\");
            return 1;
        }
        ForgetLastWritten();
        // Only a name that is taken is worth another try; a base that is
        // missing fails every name alike.
        DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED)
            break;
    }
    StripTrailingBackslash(folder);
    return ReportChainFailure(folder);
}

int CreateRunDirectories(char* path, int from)
{
    char* part = path + from;
    for (char* p = part; *p; p = NextPathChar(path, p)) {
        if (*p != '\\')
            continue;
        BOOL same = p == part || (p == part + 1 && *part == '.');
        part = p + 1;
        if (same)
            continue;
        *p = '\0';
        BOOL made = RecordWritten(path, 1) && CreateRunDirectory(path);
        if (!made) {
            ForgetLastWritten();
            if (!IsWritten(path, 1))
                return 0;
        }
        *p = '\\';
    }
    return 1;
}

int CreateDirectoryChain(const char* baseDir, const char* relativePath)
{
    if (!relativePath[0])
        return 1;
    int baseLength = lstrlenA(baseDir);
    for (int n = 1, part = 0;; n++) {
        int k = FindNthChar(relativePath, '\\', n);
        if (k == 0)
            return 1;
        // An empty part, or ".", names the level before it once more.
        BOOL same = k == part || (k == part + 1 && relativePath[part] == '.');
        part = k + 1;
        if (same)
            continue;

        // A level that would not fit the buffers cannot be made: it fails
        // like any other level, naming as much of it as fits.
        char leading[CHAIN_PART_SIZE];
        char full[MAX_PATH];
        if (k < CHAIN_PART_SIZE)
            lstrcpynA(leading, relativePath, k + 1);
        if (k >= CHAIN_PART_SIZE || !JoinPath3(full, sizeof full, baseDir, leading, "")) {
            lstrcpynA(full, baseDir, MAX_PATH);
            if (baseLength < MAX_PATH - 1)
                lstrcpynA(full + baseLength, relativePath, MAX_PATH - baseLength);
            return ReportChainFailure(full);
        }

        // Recorded as the run's before it is made; forgotten when it was
        // not made. A level that is there already is taken only when this
        // run made it (for an earlier segment): in the run's own folder
        // anything else is not the run's.
        if (!RecordWritten(full, 1))
            return ReportChainFailure(full);
        if (_mkdir(full) == 0)
            continue;
        ForgetLastWritten();
        if (!IsWritten(full, 1))
            return ReportChainFailure(full);
    }
}
