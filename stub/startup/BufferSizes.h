// Buffer sizes of the stub: the password field's 40 bytes for passwords,
// 128 for message texts, captions, the working directory and the setup
// command line, MAX_PATH (260) for paths, and room for a message with its
// placeholders filled. Every copy into them is bounded by these sizes; the
// ones the package format and sfxpack count on are tied to format/'s
// constants here, so that a change on either side fails the build.
#pragma once
#include <windows.h>

#include "format/PackageFormat.h"
#include "format/SetupCommandLine.h"

enum {
    PASSWORD_BUFFER_SIZE = PASSWORD_FIELD_SIZE,
    MESSAGE_TEXT_SIZE = 128, // every string of the table; the longest, IDS_DECOMPRESS_FAILED, has 104 characters
    // A loaded text with a path (MAX_PATH) and a number ("-2147483648" and
    // the terminator) in place of its placeholders: every message of the
    // string table fits whole.
    FORMATTED_MESSAGE_SIZE = MESSAGE_TEXT_SIZE + STUB_PATH_SIZE + 12,
    WORK_DIR_BUFFER_SIZE = STUB_WORK_DIR_SIZE,
    COMMAND_LINE_BUFFER_SIZE = SETUP_COMMAND_LINE_SIZE,
    NAME_BUFFER_SIZE = SEGMENT_NAME_MAX + 1, // a segment name and its terminator
    // The driver's streams (the package it copies from, the temporary
    // archive it copies to) move eight copy blocks per call on the file.
    STREAM_BUFFER_SIZE = 8 * COPY_BLOCK_SIZE
};

static_assert(MAX_PATH == STUB_PATH_SIZE, "the stub's paths are the size that sfxpack measures");
