// Resource identifiers shared by the stub's code and its resource script.
#pragma once

enum {
    IDS_CAPTION = 1,
    IDS_NO_DISK_SPACE = 2,
    IDS_EXTRACT_FAILED = 3,
    IDS_START_FAILED = 4,
    IDS_CREATE_FAILED = 5,
    IDS_OPEN_FAILED = 6,
    IDS_BAD_PASSWORD = 7,
    IDS_CONFIRM_INSTALL = 8,
    IDS_MKDIR_FAILED = 9,
    IDS_CORRUPT = 10,
    IDS_DECOMPRESS_FAILED = 11,

    IDI_FILE_ICON = 99,
    IDI_DIALOG_ICON = 103,

    IDD_PROGRESS = 101,
    IDD_PASSWORD = 102,

    IDC_MESSAGE_TEXT = 200,
    IDC_PROGRESS_BAR = 1000,
    IDC_PASSWORD_EDIT = 104
};
