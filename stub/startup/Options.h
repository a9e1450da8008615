// The stub's command line: -p password, -s silent, -f2 log file.
#pragma once

// Reads argv[1] to argv[argc - 1] into g_szPasswordArg, g_bSilent and
// g_szLogPath, in order; the last -p and -f2 win.
void ReadOptions(int argc, char** argv);
