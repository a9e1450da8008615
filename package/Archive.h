// Expands one ZIP archive into the current directory, reporting progress to
// the progress dialog and draining the message queue between buffers.
#pragma once

// The number of entries extracted (0 or more), or a negative ZIP_ result.
int ExpandArchive(const char* archivePath);
