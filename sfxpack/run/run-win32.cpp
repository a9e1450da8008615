// sfxpack run on Windows, which has no Wine to run a package under: the
// package runs as it is (run.cpp is the Linux subcommand).
#include "sfxpack/Commands.h"

int RunUnderWine(const RunOptions&)
{
    return ReportFailure(BadUsage("run", "runs packages under Wine, on Linux; on Windows start the package itself"));
}
