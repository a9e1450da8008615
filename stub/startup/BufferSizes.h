// Buffer sizes of the stub: 40 bytes for passwords, 128 for message texts,
// captions, the working directory and the setup command line, MAX_PATH (260)
// for paths, and room for a message with its placeholders filled. Every copy
// into them is bounded by these sizes.
#pragma once

#include "format/PackageFormat.h"
#include "format/SetupCommandLine.h"

enum {
    PASSWORD_BUFFER_SIZE = 40,
    MESSAGE_TEXT_SIZE = 128, // every string of the table; the longest, 11, has 104 characters
    // A loaded text with a path (MAX_PATH) and a number ("-2147483648" and
    // the terminator) in place of its placeholders: every message of the
    // string table fits whole.
    FORMATTED_MESSAGE_SIZE = MESSAGE_TEXT_SIZE + 260 + 12,
    WORK_DIR_BUFFER_SIZE = 128,
    COMMAND_LINE_BUFFER_SIZE = SETUP_COMMAND_LINE_SIZE,
    NAME_BUFFER_SIZE = SEGMENT_NAME_MAX + 1, // a segment name and its terminator
    // The driver's streams (the package it copies from, the temporary
    // archive it copies to) move eight copy blocks per call on the file.
    STREAM_BUFFER_SIZE = 8 * COPY_BLOCK_SIZE
};
