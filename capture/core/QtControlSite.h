#pragma once

#include <QObject>

#include <chrono>
#include <functional>

#include "control/ZelvarControl.h"

namespace capture {

// Runs a control's posted work on the Qt event loop of the thread that made the site. Work
// still pending when the site goes away is dropped. Work without a delay may be posted from any
// thread (a queued call).
class QtControlSite final : public zelvar::ControlSite {
public:
    using Observer = std::function<void(std::chrono::nanoseconds taskTime)>;

    QtControlSite() = default;
    void Post(std::chrono::milliseconds delay, std::function<void()> task) override;
    // Told how long each task ran (benchmarks watch the event loop with it).
    void SetObserver(Observer observer) { observer_ = std::move(observer); }

private:
    void Run(const std::function<void()>& task);

    QObject context_;
    Observer observer_;
};

}  // namespace capture
