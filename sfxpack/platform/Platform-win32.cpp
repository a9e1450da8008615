#include "sfxpack/platform/Platform.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utime.h>
#include <windows.h>
#include <shellapi.h>

#include "sfxpack/platform/SystemCalls.h"

namespace {

std::string Utf8FromWide(const wchar_t* text)
{
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1)
        return std::string();
    std::string result((size_t)length, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &result[0], length, nullptr, nullptr);
    result.resize((size_t)length - 1);
    return result;
}

} // namespace

// Read again from the wide command line, so that names outside the ANSI
// code page survive; the runtime's own vector when that cannot be had.
std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; i++)
        arguments.push_back(Utf8FromWide(wide[i]));
    LocalFree(wide);
    return arguments;
}

bool Utf8Environment(const char* name, std::string* value)
{
    std::wstring wideName(name, name + strlen(name));
    const wchar_t* text = _wgetenv(wideName.c_str());
    if (!text)
        return false;
    *value = Utf8FromWide(text);
    return true;
}

fs::path ExecutablePath()
{
    wchar_t buffer[32768];
    DWORD length = GetModuleFileNameW(nullptr, buffer, sizeof buffer / sizeof buffer[0]);
    if (length == 0 || length >= sizeof buffer / sizeof buffer[0])
        return fs::path();
    return fs::path(std::wstring(buffer, length));
}

bool StatFile(const fs::path& path, FileFacts* facts, std::string* error)
{
    struct _stat64 info;
    if (_wstat64(path.c_str(), &info) != 0) {
        *error = ErrorText(errno);
        return false;
    }
    facts->Size = (uint64_t)info.st_size;
    facts->ModificationTime = (int64_t)info.st_mtime;
    facts->ReadOnly = (info.st_mode & _S_IWRITE) == 0;
    return true;
}

bool LocalTimeOf(int64_t epochSeconds, struct tm* local)
{
    __time64_t value = (__time64_t)epochSeconds;
    struct tm* converted = _localtime64(&value);
    if (!converted)
        return false;
    *local = *converted;
    return true;
}

int64_t EpochOfLocalTime(struct tm* local)
{
    return (int64_t)_mktime64(local);
}

bool StderrIsTerminal()
{
    return _isatty(_fileno(stderr)) != 0;
}

bool StdoutIsTerminal()
{
    return _isatty(_fileno(stdout)) != 0;
}

bool MayCreateFilesIn(const fs::path&, std::string*)
{
    return true;
}

unsigned long ProcessId()
{
    return (unsigned long)GetCurrentProcessId();
}

bool ReplaceFileWith(const fs::path& from, const fs::path& to, std::string* error)
{
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        *error = "cannot rename into place (Windows error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    return true;
}

void UseBinaryMode(FILE* stream)
{
    _setmode(_fileno(stream), _O_BINARY);
}

fs::path StandardOutputName()
{
    return fs::path();
}

bool MakeTemporaryFile(const std::string& prefix, fs::path* path, int* descriptor, std::string* error)
{
    std::error_code code;
    fs::path folder = fs::temp_directory_path(code);
    wchar_t name[MAX_PATH];
    if (code || !GetTempFileNameW(folder.c_str(), PathFromUtf8(prefix).c_str(), 0, name)) {
        *error = "cannot make a temporary file";
        return false;
    }
    *path = name;
    *descriptor = _wopen(name, _O_WRONLY | _O_TRUNC | _O_BINARY);
    if (*descriptor < 0) {
        *error = ErrorText(errno);
        return false;
    }
    return true;
}

FILE* OpenStream(const fs::path& path, const char* mode)
{
    return _wfopen(path.c_str(), std::wstring(mode, mode + strlen(mode)).c_str());
}

FILE* StreamOf(int descriptor, const char* mode)
{
    return _fdopen(descriptor, mode);
}

// sfxpack starts no program on Windows.
void KeepFromChildren(FILE*)
{
}

int DescriptorOf(FILE* stream)
{
    return _fileno(stream);
}

void CloseDescriptor(int descriptor)
{
    _close(descriptor);
}

int SeekStream(FILE* stream, int64_t offset, int whence)
{
    return _fseeki64(stream, offset, whence);
}

int64_t TellStream(FILE* stream)
{
    return _ftelli64(stream);
}

bool CutFile(int descriptor, int64_t size)
{
    return _chsize_s(descriptor, size) == 0;
}

bool SetFileTimes(int descriptor, int64_t epochSeconds)
{
    struct __utimbuf64 times;
    times.actime = (__time64_t)epochSeconds;
    times.modtime = (__time64_t)epochSeconds;
    return _futime64(descriptor, &times) == 0;
}
