// A line on stderr, rewritten in place, for a build that runs longer than a
// moment on a terminal: files and megabytes done of the whole. Silent when
// stderr is not a terminal; the destructor wipes the line it showed.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <chrono>

class ProgressLine {
public:
    // shown false: never shown (--quiet).
    ProgressLine(size_t files, uint64_t bytes, bool shown = true);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Shown from one second on, at most five times a second.
    void Update(size_t files, uint64_t bytes);

private:
    size_t files_;
    uint64_t bytes_;
    bool enabled_;
    bool shown_ = false;
    size_t width_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_{};
};
