#include "sfxpack/platform/Platform.h"

#include <string.h>
#include <time.h>

#include "sfxpack/platform/SystemCalls.h"

fs::path PathFromUtf8(const std::string& text)
{
    return fs::u8path(text);
}

std::string Utf8FromPath(const fs::path& path)
{
    return path.u8string();
}

void LocalCalendarTime(int64_t epochSeconds, CalendarTime* out)
{
    struct tm local;
    memset(&local, 0, sizeof local);
    if (!LocalTimeOf(epochSeconds, &local)) {
        CalendarFromEpochSeconds(epochSeconds, out);
        return;
    }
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
    int64_t value = EpochOfLocalTime(&local);
    if (value == -1)
        return EpochSecondsFromCalendar(&time);
    return value;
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
    return MayCreateFilesIn(folder, why);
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
