#pragma once

#include <chrono>

namespace scentra {

// Long work on the window's thread runs in slices of about this much time, so the window keeps
// handling input (and the Stop button) between them whatever the size of the log.
inline constexpr std::chrono::milliseconds kSliceBudget{10};

// The end of one slice. Checking the clock costs more than handling a row, so callers ask only
// every few rows.
class SliceDeadline {
public:
    using Clock = std::chrono::steady_clock;
    explicit SliceDeadline(std::chrono::nanoseconds budget = kSliceBudget)
        : end_(Clock::now() + budget) {}
    // True once the slice's time is up; looks at the clock every 64th call.
    bool Expired() {
        if ((++calls_ & 63U) != 0) {
            return false;
        }
        return Clock::now() >= end_;
    }
    Clock::time_point End() const { return end_; }

private:
    Clock::time_point end_;
    unsigned calls_ = 0;
};

}  // namespace scentra
