#include "sfxpack/pack/ProgressLine.h"

#include <stdio.h>

#include <string>

#include "sfxpack/platform/Platform.h"

ProgressLine::ProgressLine(size_t files, uint64_t bytes, bool shown)
    : files_(files), bytes_(bytes), enabled_(shown && StderrIsTerminal()), start_(std::chrono::steady_clock::now())
{
}

ProgressLine::~ProgressLine()
{
    if (shown_)
        fprintf(stderr, "\r%*s\r", (int)width_, "");
}

void ProgressLine::Update(size_t files, uint64_t bytes)
{
    if (!enabled_)
        return;
    auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200))
        return;
    last_ = now;
    std::string line = "sfxpack: " + std::to_string(files) + " of " + std::to_string(files_) + " files, " +
                       std::to_string(bytes >> 20) + " of " + std::to_string(bytes_ >> 20) + " MB";
    if (line.size() > width_)
        width_ = line.size();
    fprintf(stderr, "\r%s", line.c_str());
    fflush(stderr);
    shown_ = true;
}
