// What a build or a test finds wrong, collected so that one run shows all
// of it, rather than one thing per run:
//     sfxpack: warning: SUBJECT: what may fail when the package is installed
//     sfxpack: SUBJECT: what is wrong
//     sfxpack: 3 problems, no package written
// Each problem and each warning is one line that names its file; the same
// line found twice (a folder's fault, met through each of its files) is
// shown once. Notes come first, for what the build did on its own that
// the user should know (a file it left out):
//     sfxpack: SUBJECT: what was done
// Quiet drops the notes and the warnings; with warnings as errors, each
// warning is a problem too.
#pragma once
#include <set>
#include <string>
#include <vector>

#include "sfxpack/Failure.h"

class Problems {
public:
    void Add(const Failure& failure);
    void Add(std::string subject, std::string message) { Add(BadInput(std::move(subject), std::move(message))); }
    void Warn(std::string subject, std::string message);
    void Note(std::string subject, std::string message);
    void SetQuiet(bool quiet) { quiet_ = quiet; }
    void SetWarningsAsErrors(bool strict) { warningsAsErrors_ = strict; }

    const std::vector<Failure>& List() const { return problems_; }
    const std::vector<Failure>& Warnings() const { return warnings_; }
    size_t Count() const { return problems_.size(); }
    bool Empty() const { return problems_.empty() && (!warningsAsErrors_ || warnings_.empty()); }

    // Prints the warnings, then each problem and a summary line that ends in
    // outcome ("no package written"). Returns EXIT_OK when there was no
    // problem, else the problems' exit code.
    int Report(const std::string& outcome) const;

private:
    void AddOnce(std::vector<Failure>* list, Failure failure);

    std::vector<Failure> problems_;
    std::vector<Failure> warnings_;
    std::vector<Failure> notes_;
    bool quiet_ = false;
    bool warningsAsErrors_ = false;
    std::set<std::string> seen_;
};
