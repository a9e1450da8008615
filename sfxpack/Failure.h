// How sfxpack reports what went wrong: one line on stderr,
//     sfxpack: SUBJECT: what is wrong
// and a documented exit code. Functions that can fail return false and fill
// a Failure, which only the top prints: main for a wrong command line, each
// subcommand's entry point (RunBuild, RunList, RunTest, RunExtract,
// RunUnderWine: Commands.h) for its own, through ReportFailure, and build
// for every problem it gathered (Problems.h) at its end.
#pragma once
#include <stdint.h>

#include <string>

enum ExitCode {
    EXIT_OK = 0,
    EXIT_BAD_INPUT = 1, // an input, the stub or a package is unusable
    EXIT_BAD_USAGE = 2, // the command line is wrong
    EXIT_CANNOT_RUN_HERE = 3 // sfxpack run: this host cannot run the package (say, no 32-bit support)
};

struct Failure {
    std::string Subject; // usually a file name
    std::string Message;
    int Code = EXIT_BAD_INPUT;
};

inline Failure BadInput(std::string subject, std::string message)
{
    return Failure{std::move(subject), std::move(message), EXIT_BAD_INPUT};
}

inline Failure BadUsage(std::string subject, std::string message)
{
    return Failure{std::move(subject), std::move(message), EXIT_BAD_USAGE};
}

inline Failure CannotRunHere(std::string subject, std::string message)
{
    return Failure{std::move(subject), std::move(message), EXIT_CANNOT_RUN_HERE};
}

// Prints the failure's line and returns its exit code.
int ReportFailure(const Failure& failure);

// Flushes standard output and returns code, or, when anything written there
// did not arrive (a full disk, a closed pipe), says so and returns
// EXIT_BAD_INPUT: a listing that was lost is no success.
int FinishStandardOutput(int code);

// "1 file", "2 files"; many for words of their own ("1 file has a time",
// "2 files have times").
std::string Plural(uint64_t count, const std::string& one, const std::string& many = std::string());
