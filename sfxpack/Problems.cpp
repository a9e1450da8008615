#include "sfxpack/Problems.h"

#include <stdio.h>

#include <algorithm>

void Problems::AddOnce(std::vector<Failure>* list, Failure failure)
{
    // The prefix keeps the lists apart, so one text may stand both as a warning and as a problem.
    // Code is not part of the key: of two failures with equal text in one list, the first one's
    // code stays.
    std::string line = (list == &warnings_ ? "w" : list == &notes_ ? "n" : "p") + failure.Subject + '\n' + failure.Message;
    if (seen_.insert(std::move(line)).second)
        list->push_back(std::move(failure));
}

void Problems::Add(const Failure& failure)
{
    AddOnce(&problems_, failure);
}

void Problems::Warn(std::string subject, std::string message)
{
    AddOnce(&warnings_, BadInput(std::move(subject), std::move(message)));
}

void Problems::Note(std::string subject, std::string message)
{
    AddOnce(&notes_, BadInput(std::move(subject), std::move(message)));
}

int Problems::Report(const std::string& outcome) const
{
    if (!quiet_) {
        for (const Failure& note : notes_)
            ReportFailure(note);
    }
    if (!quiet_ || warningsAsErrors_) {
        for (const Failure& warning : warnings_)
            ReportFailure(
                BadInput(warning.Subject.empty() ? "warning" : "warning: " + warning.Subject, warning.Message));
    }
    if (Empty())
        return EXIT_OK;
    int code = EXIT_BAD_INPUT;
    for (const Failure& problem : problems_) {
        ReportFailure(problem);
        code = std::max(code, problem.Code);
    }
    size_t total = problems_.size() + (warningsAsErrors_ ? warnings_.size() : 0);
    std::string count = Plural(total, "problem");
    if (warningsAsErrors_ && !warnings_.empty())
        count += " (" + Plural(warnings_.size(), "warning") + ", --warnings-as-errors)";
    fprintf(stderr, "sfxpack: %s, %s\n", count.c_str(), outcome.c_str());
    return code;
}
