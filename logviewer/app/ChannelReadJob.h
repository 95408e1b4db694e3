#pragma once

#include <string>

#include "Logging/LocalLog.h"
#include "LongJob.h"

namespace scentra {

// A snapshot of the live log channel, into a ring of its own. Done: the entries are ready to be
// taken (none for an empty channel). Failed: there is no usable channel. Stopped: the channel held
// entries, but none could be read whole; nothing is kept, and the log shown stays. A snapshot
// takes one slice, its pauses for entries a writer is in the middle of included.
class ChannelReadJob final : public LongJob {
public:
    void SetChannel(std::string name) { name_ = std::move(name); }
    const std::string& Channel() const { return name_; }

    int TimerId() const override;
    bool HoldsRefresh() const override { return true; }
    Slice Start(SliceDeadline& deadline) override;
    Slice Step(SliceDeadline& deadline) override;
    void Stop() override;

    // After a snapshot that is done: its entries replace `log`'s, whose old entries go.
    void TakeInto(LocalLog& log);

private:
    void Release();

    std::string name_;
    LocalLog ring_{0, 0};
};

}  // namespace scentra
