#include "sfxpack/Failure.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

int ReportFailure(const Failure& failure)
{
    if (failure.Subject.empty())
        fprintf(stderr, "sfxpack: %s\n", failure.Message.c_str());
    else
        fprintf(stderr, "sfxpack: %s: %s\n", failure.Subject.c_str(), failure.Message.c_str());
    return failure.Code;
}

int FinishStandardOutput(int code)
{
    // Cleared so that a stale value is not reported: a write that failed earlier may show only in
    // ferror, and then the text is "write error".
    errno = 0;
    if (fflush(stdout) == 0 && !ferror(stdout))
        return code;
    int error = errno;
    ReportFailure(BadInput("standard output", std::string("cannot write: ") + (error ? strerror(error) : "write error")));
    // A code that already tells of a failure is kept.
    return code == EXIT_OK ? EXIT_BAD_INPUT : code;
}

std::string Plural(uint64_t count, const std::string& one, const std::string& many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many.empty() ? one + "s" : many);
}
