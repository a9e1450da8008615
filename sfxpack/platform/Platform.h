// The few things sfxpack needs from the operating system that the C++
// library does not give in the same form on Linux and on Windows. Paths in
// std::string are always UTF-8; on Windows they become wide paths here.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <filesystem>
#include <string>
#include <vector>

#include "format/DosTime.h"

namespace fs = std::filesystem;

fs::path PathFromUtf8(const std::string& text);
std::string Utf8FromPath(const fs::path& path);

// The program's arguments as UTF-8 (on Windows read again from the wide
// command line, so that names outside the ANSI code page survive).
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// An environment variable as UTF-8; false when it is not set.
bool Utf8Environment(const char* name, std::string* value);

fs::path ExecutablePath();

struct FileFacts {
    uint64_t Size = 0;
    int64_t ModificationTime = 0; // seconds since 1970-01-01 UTC
    bool ReadOnly = false;        // its owner may not write to it (Windows: the read-only attribute)
};

bool StatFile(const fs::path& path, FileFacts* facts, std::string* error);

// Calendar time of an instant in the machine's local time zone, and back.
void LocalCalendarTime(int64_t epochSeconds, CalendarTime* out);
int64_t EpochFromLocalCalendar(const CalendarTime& time);

bool StderrIsTerminal();
bool StdoutIsTerminal();

// False with *why when no file can be made in the folder of path (it does
// not exist, or is not writable for this process). Windows' access rules
// are left to the creation itself.
bool CheckOutputFolder(const fs::path& path, std::string* why);
// A regular file at path that its owner may not write to.
bool IsReadOnlyFile(const fs::path& path);

// Text of the C library's errno value.
std::string ErrorText(int errorNumber);

unsigned long ProcessId();

// Renames from over to, replacing to when it exists; false with *error.
bool ReplaceFileWith(const fs::path& from, const fs::path& to, std::string* error);

// Standard input or output taken byte for byte (on Windows a stream in text
// mode changes line ends; elsewhere there is no such mode).
void UseBinaryMode(FILE* stream);
// The name by which a file can reach this process's standard output
// ("/dev/stdout"); empty where there is none (Windows).
fs::path StandardOutputName();

// A new file of this process's own in the temporary folder, open for
// writing in *descriptor, its name beginning with prefix (mkstemp, or
// GetTempFileName on Windows); false with *error.
bool MakeTemporaryFile(const std::string& prefix, fs::path* path, int* descriptor, std::string* error);
