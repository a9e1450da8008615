// Resource identifiers shared by the stub's code and its resource script.
// Plain #defines: windres's preprocessor reads sfxstub.rc with this file,
// and knows nothing of C++ enums.
#ifndef SFX_RESOURCE_H
#define SFX_RESOURCE_H

// The string table; IDS_CAPTION is every message's caption.
#define IDS_CAPTION 1
#define IDS_NO_DISK_SPACE 2
#define IDS_EXTRACT_FAILED 3
#define IDS_START_FAILED 4
#define IDS_CREATE_FAILED 5
#define IDS_OPEN_FAILED 6
#define IDS_BAD_PASSWORD 7
#define IDS_CONFIRM_INSTALL 8
#define IDS_MKDIR_FAILED 9
#define IDS_CORRUPT 10
#define IDS_DECOMPRESS_FAILED 11

// The shell shows the first icon group, IDI_FILE_ICON, for the file.
#define IDI_FILE_ICON 99
#define IDI_DIALOG_ICON 103

#define IDD_PROGRESS 101
#define IDD_PASSWORD 102

#define IDC_MESSAGE_TEXT 200
#define IDC_PROGRESS_BAR 1000
#define IDC_PASSWORD_EDIT 104

// The type of the package descriptor's resource (DESCRIPTOR_RESOURCE_TYPE
// of the package format, which the stub checks it against).
#define IDR_DESCRIPTOR_TYPE 1024

#endif
