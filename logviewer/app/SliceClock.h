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
        : budget_(budget), end_(Clock::now() + budget) {}
    // True once the slice's time is up; looks at the clock every 64th row. `rows` is the number
    // of rows (or chunks) handled since the last call.
    bool Expired(unsigned rows = 1) {
        const unsigned before = calls_;
        calls_ += rows;
        if ((before >> 6) == (calls_ >> 6)) {
            return false;
        }
        return Clock::now() >= end_;
    }
    Clock::time_point End() const { return end_; }
    // The time the slice was given.
    std::chrono::nanoseconds Budget() const { return budget_; }
    // The time left (negative once past the end); reads the clock.
    Clock::duration Left() const { return end_ - Clock::now(); }

private:
    std::chrono::nanoseconds budget_;
    Clock::time_point end_;
    unsigned calls_ = 0;
};

}  // namespace scentra
