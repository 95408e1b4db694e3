/*
 * Counts running handlers and keeps boxes waiting until the outermost Handling ends, whose
 * destructor drains them. Show marks a box as open, so a drain reached from inside that box's
 * event loop returns at once.
 */
#include "core/MessageQueue.h"

#include <utility>

namespace capture {

MessageQueue::Handling::~Handling() {
    if (--queue_.running_ == 0) {
        queue_.ShowWaiting();
    }
}

void MessageQueue::Add(Message message) {
    if (!closed_) {
        waiting_.push_back(std::move(message));
    }
}

BoxResult MessageQueue::Show(const Message& message) {
    // Restoring rather than clearing keeps the flag set when a box is shown from inside another.
    const bool wasOpen = open_;
    open_ = true;
    const BoxResult result =
        view_.ShowMessage(message.text, message.caption, message.buttons, message.icon);
    open_ = wasOpen;
    return result;
}

void MessageQueue::ShowWaiting() {
    if (open_ || running_ > 0) {
        return;
    }
    // closed_ is checked on each pass, since answering a box may lead to Close.
    while (!closed_ && !waiting_.empty()) {
        const Message next = std::move(waiting_.front());
        waiting_.pop_front();
        Show(next);
    }
}

BoxResult MessageQueue::Ask(const Message& question) {
    return Show(question);
}

void MessageQueue::Close() {
    closed_ = true;
    waiting_.clear();
}

}  // namespace capture
