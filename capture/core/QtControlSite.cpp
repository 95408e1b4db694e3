/*
 * Wraps each posted task so that, when an observer is set, its run time is measured on the steady
 * clock. Tasks run through context_, by a queued call when the delay is not positive, otherwise by
 * a precise single-shot timer.
 */
#include "core/QtControlSite.h"

#include <QMetaObject>
#include <QTimer>

namespace capture {

void QtControlSite::Run(const std::function<void()>& task) {
    if (!observer_) {
        task();
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    task();
    observer_(std::chrono::steady_clock::now() - start);
}

void QtControlSite::Post(std::chrono::milliseconds delay, std::function<void()> task) {
    auto run = [this, task = std::move(task)] { Run(task); };
    if (delay.count() <= 0) {
        QMetaObject::invokeMethod(&context_, std::move(run), Qt::QueuedConnection);
    } else {
        QTimer::singleShot(delay, Qt::PreciseTimer, &context_, std::move(run));
    }
}

}  // namespace capture
