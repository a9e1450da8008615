#include "Problems.h"

#include <stdio.h>

#include <algorithm>

void Problems::AddOnce(std::vector<Failure>* list, Failure failure)
{
    std::string line = (list == &warnings_ ? "w" : "p") + failure.Subject + '\n' + failure.Message;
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

int Problems::Report(const std::string& outcome) const
{
    for (const Failure& warning : warnings_)
        ReportFailure(BadInput(warning.Subject.empty() ? "warning" : "warning: " + warning.Subject, warning.Message));
    if (problems_.empty())
        return EXIT_OK;
    int code = EXIT_BAD_INPUT;
    for (const Failure& problem : problems_) {
        ReportFailure(problem);
        code = std::max(code, problem.Code);
    }
    std::string count = std::to_string(problems_.size()) + (problems_.size() == 1 ? " problem" : " problems");
    fprintf(stderr, "sfxpack: %s, %s\n", count.c_str(), outcome.c_str());
    return code;
}
