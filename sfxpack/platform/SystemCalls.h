// What the common halves of Platform.cpp and File.cpp ask of each system,
// which names or gives it otherwise: Platform-posix.cpp and
// Platform-win32.cpp define them.
#pragma once
#include <stdint.h>
#include <stdio.h>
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

// A stream of the C library over a file by its name (mode "rb", "wb",
// "r+b"), or over a descriptor (mode "wb", "w+b"); on POSIX close-on-exec,
// so that no program sfxpack starts inherits it. NULL with errno.
FILE* OpenStream(const fs::path& path, const char* mode);
FILE* StreamOf(int descriptor, const char* mode);
// A stream's file kept from the programs sfxpack starts.
void KeepFromChildren(FILE* stream);
int DescriptorOf(FILE* stream);
void CloseDescriptor(int descriptor);
// fseeko and ftello with 64-bit offsets.
int SeekStream(FILE* stream, int64_t offset, int whence);
int64_t TellStream(FILE* stream);
bool CutFile(int descriptor, int64_t size);
// The file's access and modification time, through its descriptor.
bool SetFileTimes(int descriptor, int64_t epochSeconds);
