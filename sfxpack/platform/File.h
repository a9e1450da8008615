// A buffered file with explicit error results: the one way sfxpack reads and
// writes files. 64-bit offsets on both platforms; closed by its destructor.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "sfxpack/platform/Platform.h"

class File {
public:
    // CREATE truncates or makes a file for writing; UPDATE reads and writes
    // a file that exists (a Seek comes between a read and a write).
    enum Mode { READ, CREATE, UPDATE };

    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;

    // On failure *error says why (the C library's text).
    bool Open(const fs::path& path, Mode mode, std::string* error);
    // Takes over a descriptor opened for writing (for reading too when
    // readable), as CREATE would have opened it; the descriptor is closed
    // on failure too. With a buffer (which must outlive the file's Close),
    // writes go through it.
    bool Adopt(int descriptor, std::string* error, bool readable = false, char* buffer = nullptr,
               size_t bufferSize = 0);
    // A file of its own that nobody can name and that goes when it is
    // closed, for reading and writing.
    bool OpenAnonymous(std::string* error);
    bool IsOpen() const { return file_ != nullptr; }

    // Bytes read, fewer only at the end of the file; -1 on a read error.
    int64_t Read(void* buffer, size_t length);
    bool ReadExact(void* buffer, size_t length);
    bool Write(const void* data, size_t length);
    bool Seek(int64_t offset);
    int64_t Tell();
    int64_t Size(); // -1 on failure; keeps the position

    // Writes out what is buffered; false when it does not reach the file.
    bool Flush();
    // Flushes and cuts the file to size bytes.
    bool Truncate(int64_t size);
    // The descriptor below the stream (after a Flush, for calls on it).
    int Descriptor() const;
    // Flushes what is written and sets the file's access and modification
    // time through the open file (never through its name).
    bool SetTime(int64_t epochSeconds, std::string* error);

    // Flushes and closes; false when anything written did not reach the file.
    bool Close(std::string* error);

private:
    // Closes what is open and forgets its failures.
    void Reset();

    FILE* file_ = nullptr;
    bool failed_ = false;
    int errno_ = 0;
};

// The PE checksum (PeChecksum.h) of the whole file, read from its start,
// the CheckSum field at fieldOffset counted as zero: what the builder
// writes into a package and the readers check. False on a read error
// (errno says why).
bool ComputePeChecksum(File* file, uint32_t fieldOffset, uint32_t* value);

// The whole file; false with *error on failure.
bool ReadWholeFile(const fs::path& path, std::string* contents, std::string* error);
