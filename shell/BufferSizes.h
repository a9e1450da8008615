// Buffer sizes of the stub: 40 bytes for passwords, 128 for message texts,
// captions, the working directory and the setup command line, MAX_PATH (260)
// for paths. Every copy into them is bounded by these sizes.
#pragma once

enum {
    PASSWORD_BUFFER_SIZE = 40,
    MESSAGE_TEXT_SIZE = 128,
    WORK_DIR_BUFFER_SIZE = 128,
    COMMAND_LINE_BUFFER_SIZE = 128,
    NAME_BUFFER_SIZE = 261 // up to 260 name bytes and the terminator
};
