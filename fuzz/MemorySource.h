// A ZIP source over bytes in memory, for the fuzz targets, that checks how
// the reader uses it: never read before it is opened, nor by more than a
// buffer at a time.
#pragma once
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "format/ZipReader.h"

namespace {

struct Memory {
    const uint8_t* Data;
    size_t Size;
    size_t Position;
    bool Open;
};

inline int MemoryOpen(void* context)
{
    Memory* memory = (Memory*)context;
    memory->Open = true;
    memory->Position = 0;
    return 0;
}

inline int64_t MemorySize(void* context)
{
    return (int64_t)((Memory*)context)->Size;
}

inline int MemorySeek(void* context, uint32_t offset)
{
    ((Memory*)context)->Position = offset;
    return 0;
}

inline int MemoryRead(void* context, unsigned char* buffer, int length)
{
    Memory* memory = (Memory*)context;
    if (!memory->Open || length <= 0 || length > ZIP_BUFFER_SIZE)
        abort();
    if (memory->Position >= memory->Size)
        return 0;
    size_t count = memory->Size - memory->Position;
    if (count > (size_t)length)
        count = (size_t)length;
    memcpy(buffer, memory->Data + memory->Position, count);
    memory->Position += count;
    return (int)count;
}

inline ZipSource MemorySource(Memory* memory)
{
    return ZipSource{memory, MemoryOpen, MemorySize, MemorySeek, MemoryRead};
}

} // namespace
