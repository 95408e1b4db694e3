#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "Logging/LocalLog.h"
#include "LongJob.h"

namespace scentra {

class ChannelSnapshot;

// A snapshot of the live log channel, into a ring of its own. Done: the entries are ready to be
// taken (none for an empty channel). Failed: there is no usable channel. Stopped: the channel held
// entries, but none could be read whole; nothing is kept, and the log shown stays.
//
// Reading the entries takes a slice. The waits never hold the window: while a writer holds the
// channel's semaphore the job looks again every few milliseconds, up to the channel's wait (after
// which it reads without the semaphore), and each pause before entries read without it are read
// again is the delay before the next slice, so input and "Stop" are handled meanwhile.
class ChannelReadJob final : public LongJob {
public:
    // How often a held semaphore is tried again.
    static constexpr std::chrono::milliseconds kLockRetry{10};

    ChannelReadJob();
    ~ChannelReadJob() override;
    ChannelReadJob(const ChannelReadJob&) = delete;
    ChannelReadJob& operator=(const ChannelReadJob&) = delete;

    void SetChannel(std::string name) { name_ = std::move(name); }
    const std::string& Channel() const { return name_; }
    // The longest the semaphore is waited for, in all, per snapshot (tests shorten it).
    void SetLockWait(std::chrono::milliseconds wait) { lockWait_ = wait; }

    int TimerId() const override;
    int SliceDelayMs() const override { return delayMs_; }
    bool HoldsRefresh() const override { return true; }
    Slice Start(SliceDeadline& deadline) override;
    Slice Step(SliceDeadline& deadline) override;
    void Stop() override;

    // After a snapshot that is done: its entries replace `log`'s, whose old entries go.
    void TakeInto(LocalLog& log);

private:
    // Goes on with the snapshot until it waits or has ended.
    Slice Go();
    void Release();

    std::string name_;
    std::chrono::milliseconds lockWait_;
    LocalLog ring_{0, 0};
    std::unique_ptr<ChannelSnapshot> snapshot_;
    bool read_ = false;  // every entry read once: what is left is settling
    std::optional<std::chrono::steady_clock::time_point> waitingSince_;
    int delayMs_ = 1;
};

}  // namespace scentra
