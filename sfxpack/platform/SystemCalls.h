// What the common half of Platform.cpp asks of each system, which names or
// gives it otherwise: Platform-posix.cpp and Platform-win32.cpp define them.
#pragma once
#include <stdint.h>
#include <time.h>

#include <string>

#include "sfxpack/platform/Platform.h"

// localtime_r, or Windows' _localtime64; false when the time has no local
// form there.
bool LocalTimeOf(int64_t epochSeconds, struct tm* local);
// mktime, or Windows' _mktime64: -1 when the local time has no instant.
int64_t EpochOfLocalTime(struct tm* local);
// False with *why when this process may not make files in the folder
// (Windows leaves its access rules to the creation itself).
bool MayCreateFilesIn(const fs::path& folder, std::string* why);
