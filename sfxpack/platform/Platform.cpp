#include "sfxpack/platform/Platform.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <unistd.h>
#endif

#ifdef _WIN32
static std::string Utf8FromWide(const wchar_t* text)
{
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1)
        return std::string();
    std::string result((size_t)length, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &result[0], length, nullptr, nullptr);
    result.resize((size_t)length - 1);
    return result;
}
#endif

fs::path PathFromUtf8(const std::string& text)
{
    return fs::u8path(text);
}

std::string Utf8FromPath(const fs::path& path)
{
    return path.u8string();
}

std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
    std::vector<std::string> arguments;
#ifdef _WIN32
    (void)argv;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide) {
        for (int i = 0; i < count; i++)
            arguments.push_back(Utf8FromWide(wide[i]));
        LocalFree(wide);
        return arguments;
    }
#endif
    for (int i = 0; i < argc; i++)
        arguments.push_back(argv[i]);
    return arguments;
}

bool Utf8Environment(const char* name, std::string* value)
{
#ifdef _WIN32
    std::wstring wideName(name, name + strlen(name));
    const wchar_t* text = _wgetenv(wideName.c_str());
    if (!text)
        return false;
    *value = Utf8FromWide(text);
    return true;
#else
    const char* text = getenv(name);
    if (!text)
        return false;
    *value = text;
    return true;
#endif
}

fs::path ExecutablePath()
{
#ifdef _WIN32
    wchar_t buffer[32768];
    DWORD length = GetModuleFileNameW(nullptr, buffer, sizeof buffer / sizeof buffer[0]);
    if (length == 0 || length >= sizeof buffer / sizeof buffer[0])
        return fs::path();
    return fs::path(std::wstring(buffer, length));
#else
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : path;
#endif
}

bool StatFile(const fs::path& path, FileFacts* facts, std::string* error)
{
#ifdef _WIN32
    struct _stat64 info;
    if (_wstat64(path.c_str(), &info) != 0) {
#else
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
#endif
        *error = ErrorText(errno);
        return false;
    }
    facts->Size = (uint64_t)info.st_size;
    facts->ModificationTime = (int64_t)info.st_mtime;
#ifdef _WIN32
    facts->ReadOnly = (info.st_mode & _S_IWRITE) == 0;
#else
    facts->ReadOnly = (info.st_mode & S_IWUSR) == 0;
#endif
    return true;
}

void LocalCalendarTime(int64_t epochSeconds, CalendarTime* out)
{
    struct tm local;
    memset(&local, 0, sizeof local);
#ifdef _WIN32
    __time64_t value = (__time64_t)epochSeconds;
    struct tm* converted = _localtime64(&value);
    if (converted)
        local = *converted;
    else {
        CalendarFromEpochSeconds(epochSeconds, out);
        return;
    }
#else
    time_t value = (time_t)epochSeconds;
    if (!localtime_r(&value, &local)) {
        CalendarFromEpochSeconds(epochSeconds, out);
        return;
    }
#endif
    out->Year = local.tm_year + 1900;
    out->Month = local.tm_mon + 1;
    out->Day = local.tm_mday;
    out->Hour = local.tm_hour;
    out->Minute = local.tm_min;
    out->Second = local.tm_sec > 59 ? 59 : local.tm_sec;
}

int64_t EpochFromLocalCalendar(const CalendarTime& time)
{
    struct tm local;
    memset(&local, 0, sizeof local);
    local.tm_year = time.Year - 1900;
    local.tm_mon = time.Month - 1;
    local.tm_mday = time.Day;
    local.tm_hour = time.Hour;
    local.tm_min = time.Minute;
    local.tm_sec = time.Second;
    local.tm_isdst = -1;
#ifdef _WIN32
    __time64_t value = _mktime64(&local);
#else
    time_t value = mktime(&local);
#endif
    if (value == -1)
        return EpochSecondsFromCalendar(&time);
    return (int64_t)value;
}

bool StderrIsTerminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

bool StdoutIsTerminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(STDOUT_FILENO) != 0;
#endif
}

bool CheckOutputFolder(const fs::path& path, std::string* why)
{
    fs::path folder = path.parent_path();
    if (folder.empty())
        folder = ".";
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        *why = "its folder " + Utf8FromPath(folder) + " does not exist";
        return false;
    }
#ifndef _WIN32
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        *why = "cannot create a file in its folder " + Utf8FromPath(folder) + ": " + ErrorText(errno);
        return false;
    }
#endif
    return true;
}

bool IsReadOnlyFile(const fs::path& path)
{
    std::error_code error;
    fs::file_status status = fs::symlink_status(path, error);
    return !error && fs::is_regular_file(status) && (status.permissions() & fs::perms::owner_write) == fs::perms::none;
}

std::string ErrorText(int errorNumber)
{
    if (errorNumber == 0)
        return "input/output error";
    return strerror(errorNumber);
}

unsigned long ProcessId()
{
#ifdef _WIN32
    return (unsigned long)GetCurrentProcessId();
#else
    return (unsigned long)getpid();
#endif
}

bool ReplaceFileWith(const fs::path& from, const fs::path& to, std::string* error)
{
#ifdef _WIN32
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        *error = "cannot rename into place (Windows error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    return true;
#else
    if (rename(from.c_str(), to.c_str()) != 0) {
        *error = "cannot rename into place: " + ErrorText(errno);
        return false;
    }
    return true;
#endif
}

void UseBinaryMode(FILE* stream)
{
#ifdef _WIN32
    _setmode(_fileno(stream), _O_BINARY);
#else
    (void)stream;
#endif
}

fs::path StandardOutputName()
{
#ifdef _WIN32
    return fs::path();
#else
    return "/dev/stdout";
#endif
}

bool MakeTemporaryFile(const std::string& prefix, fs::path* path, int* descriptor, std::string* error)
{
    std::error_code code;
    fs::path folder = fs::temp_directory_path(code);
#ifdef _WIN32
    wchar_t name[MAX_PATH];
    if (code || !GetTempFileNameW(folder.c_str(), PathFromUtf8(prefix).c_str(), 0, name)) {
        *error = "cannot make a temporary file";
        return false;
    }
    *path = name;
    *descriptor = _wopen(name, _O_WRONLY | _O_TRUNC | _O_BINARY);
#else
    std::string name = Utf8FromPath((code ? fs::path("/tmp") : folder) / (prefix + "-XXXXXX"));
    *descriptor = mkstemp(&name[0]);
    *path = name;
#endif
    if (*descriptor < 0) {
        *error = ErrorText(errno);
        return false;
    }
    return true;
}
