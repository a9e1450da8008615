// The result of the extraction driver and of each of its steps (the
// descriptor, the segments, the expansion, the move of a package's files
// without a setup program).
#pragma once

typedef signed char ExtractOutcome;

enum {
    EXTRACT_OK = 0,
    EXTRACT_NO_DESCRIPTOR = -1,
    EXTRACT_BAD_DESCRIPTOR = -2,
    EXTRACT_NO_SEGMENTS = -3,
    EXTRACT_OPEN_PACKAGE_FAILED = -4,
    EXTRACT_CORRUPT = -5,
    EXTRACT_READ_HEADER_FAILED = -6,
    EXTRACT_BAD_HEADER = -7,
    EXTRACT_CREATE_ARCHIVE_FAILED = -8,
    EXTRACT_READ_FAILED = -9,
    EXTRACT_WRITE_FAILED = -10,
    EXTRACT_BAD_PASSWORD = -11,
    EXTRACT_CANCELLED = -12,
    EXTRACT_MKDIR_FAILED = -13,
    EXTRACT_DECOMPRESS_FAILED = -14
};
