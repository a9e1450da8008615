#include "sfxpack/platform/Platform.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "sfxpack/platform/SystemCalls.h"

std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

bool Utf8Environment(const char* name, std::string* value)
{
    const char* text = getenv(name);
    if (!text)
        return false;
    *value = text;
    return true;
}

fs::path ExecutablePath()
{
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : path;
}

bool StatFile(const fs::path& path, FileFacts* facts, std::string* error)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        *error = ErrorText(errno);
        return false;
    }
    facts->Size = (uint64_t)info.st_size;
    facts->ModificationTime = (int64_t)info.st_mtime;
    facts->ReadOnly = (info.st_mode & S_IWUSR) == 0;
    return true;
}

bool LocalTimeOf(int64_t epochSeconds, struct tm* local)
{
    time_t value = (time_t)epochSeconds;
    return localtime_r(&value, local) != nullptr;
}

int64_t EpochOfLocalTime(struct tm* local)
{
    return (int64_t)mktime(local);
}

bool StderrIsTerminal()
{
    return isatty(STDERR_FILENO) != 0;
}

bool StdoutIsTerminal()
{
    return isatty(STDOUT_FILENO) != 0;
}

bool MayCreateFilesIn(const fs::path& folder, std::string* why)
{
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        *why = "cannot create a file in its folder " + Utf8FromPath(folder) + ": " + ErrorText(errno);
        return false;
    }
    return true;
}

unsigned long ProcessId()
{
    return (unsigned long)getpid();
}

bool ReplaceFileWith(const fs::path& from, const fs::path& to, std::string* error)
{
    if (rename(from.c_str(), to.c_str()) != 0) {
        *error = "cannot rename into place: " + ErrorText(errno);
        return false;
    }
    return true;
}

void UseBinaryMode(FILE*)
{
}

fs::path StandardOutputName()
{
    return "/dev/stdout";
}

bool MakeTemporaryFile(const std::string& prefix, fs::path* path, int* descriptor, std::string* error)
{
    std::error_code code;
    fs::path folder = fs::temp_directory_path(code);
    std::string name = Utf8FromPath((code ? fs::path("/tmp") : folder) / (prefix + "-XXXXXX"));
    // Close-on-exec: no program sfxpack starts inherits it.
    *descriptor = mkostemp(&name[0], O_CLOEXEC);
    *path = name;
    if (*descriptor < 0) {
        *error = ErrorText(errno);
        return false;
    }
    return true;
}

FILE* OpenStream(const fs::path& path, const char* mode)
{
    return fopen(path.c_str(), (std::string(mode) + "e").c_str());
}

FILE* StreamOf(int descriptor, const char* mode)
{
    return fdopen(descriptor, (std::string(mode) + "e").c_str());
}

void KeepFromChildren(FILE* stream)
{
    fcntl(fileno(stream), F_SETFD, FD_CLOEXEC);
}

int DescriptorOf(FILE* stream)
{
    return fileno(stream);
}

void CloseDescriptor(int descriptor)
{
    close(descriptor);
}

int SeekStream(FILE* stream, int64_t offset, int whence)
{
    return fseeko(stream, (off_t)offset, whence);
}

int64_t TellStream(FILE* stream)
{
    return (int64_t)ftello(stream);
}

bool CutFile(int descriptor, int64_t size)
{
    return ftruncate(descriptor, (off_t)size) == 0;
}

bool SetFileTimes(int descriptor, int64_t epochSeconds)
{
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = (time_t)epochSeconds;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    return futimens(descriptor, times) == 0;
}
