// The lines of sfxrun.exe that `sfxpack run` parses, over arbitrary bytes.
// Beyond the sanitizers: a report that parses is complete (or says that
// the package could not be started), names its
// package first, and its setup program is one of its own processes.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "sfxpack/run/LauncherProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LaunchReport report;
    std::string error;
    if (!ParseLauncherOutput(std::string((const char*)data, size), &report, &error)) {
        if (error.empty())
            abort();
        return 0;
    }
    if (!report.Complete && !report.StartError)
        abort();
    if (report.Package() && report.Package() != &report.Processes.front())
        abort();
    const LaunchedProcess* setup = report.SetupProgram();
    if (setup && (setup < report.Processes.data() || setup >= report.Processes.data() + report.Processes.size()))
        abort();
    return 0;
}
