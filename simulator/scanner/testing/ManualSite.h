#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "control/ZelvarControl.h"

// A control site for tests: nothing runs until the test says so, and delays are virtual, so a
// run of the simulated scanner is stepped deterministically.
class ManualSite final : public zelvar::ControlSite {
public:
    void Post(std::chrono::milliseconds delay, std::function<void()> task) override {
        tasks_.emplace(std::make_pair(now_ + delay.count(), next_++), std::move(task));
    }
    // Runs the earliest task; false when none is pending.
    bool RunOne() {
        if (tasks_.empty()) {
            return false;
        }
        auto it = tasks_.begin();
        now_ = it->first.first;
        auto task = std::move(it->second);
        tasks_.erase(it);
        task();
        return true;
    }
    // Runs tasks until none is left or `limit` have run; returns how many ran.
    int RunAll(int limit = 1000000) {
        int ran = 0;
        while (ran < limit && RunOne()) {
            ++ran;
        }
        return ran;
    }
    // Runs tasks until `done` holds (checked before each task); false if the tasks ran out.
    bool RunUntil(const std::function<bool()>& done, int limit = 1000000) {
        for (int i = 0; i < limit; ++i) {
            if (done()) {
                return true;
            }
            if (!RunOne()) {
                return done();
            }
        }
        return done();
    }
    std::size_t Pending() const { return tasks_.size(); }
    std::int64_t Now() const { return now_; }

private:
    std::map<std::pair<std::int64_t, std::uint64_t>, std::function<void()>> tasks_;
    std::int64_t now_ = 0;
    std::uint64_t next_ = 0;
};
