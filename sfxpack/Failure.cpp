#include "Failure.h"

#include <stdio.h>

int ReportFailure(const Failure& failure)
{
    if (failure.Subject.empty())
        fprintf(stderr, "sfxpack: %s\n", failure.Message.c_str());
    else
        fprintf(stderr, "sfxpack: %s: %s\n", failure.Subject.c_str(), failure.Message.c_str());
    return failure.Code;
}
