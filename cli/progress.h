// A one-line progress bar on stderr for extractions that take a while, fed by the library's
// progress callback.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "vldunarc.h"

class ProgressBar {
public:
    ProgressBar();  // draws only when stderr is a terminal
    void Begin(const std::string& label);
    void End();     // clears the line if anything was drawn

    // For ArchiveOpen, with the bar's address as the progress user word.
    static int32_t VLD_CALL Callback(const ProgressRecord* record);
    uintptr_t User() { return reinterpret_cast<uintptr_t>(this); }

private:
    void Draw(unsigned percent);

    bool enabled_;
    bool drawn_ = false;
    std::string label_;
    std::chrono::steady_clock::time_point start_;
    unsigned lastPercent_ = ~0u;
};
