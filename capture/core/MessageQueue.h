#pragma once

#include <deque>
#include <string>

#include "core/CaptureView.h"

namespace capture {

// The window's message boxes, one open at a time. A box runs an event loop of its own, and the
// control keeps delivering events while it is open: a handler that showed a box in the middle of
// its work would resume on another item's data. The control may also fire an event from inside a
// call that a handler makes, so a box raised there is raised in the middle of that handler. So
// every handler (command or control event) runs inside a `Handling` scope, and boxes are only
// shown once no handler is running: when the outermost scope ends, its boxes, and those of every
// event that came inside it, are shown in the order raised. A box raised while another is open
// waits behind it and is shown by the caller that opened the first one, once it is answered.
class MessageQueue {
public:
    struct Message {
        std::string text;
        std::string caption;
        BoxButtons buttons = BoxButtons::Ok;
        BoxIcon icon = BoxIcon::None;
    };

    // Marks a handler as running for its lifetime; the last to end shows what waits.
    class [[nodiscard]] Handling {
    public:
        explicit Handling(MessageQueue& queue) : queue_(queue) { ++queue_.running_; }
        ~Handling();
        Handling(const Handling&) = delete;
        Handling& operator=(const Handling&) = delete;

    private:
        MessageQueue& queue_;
    };

    explicit MessageQueue(CaptureView& view) : view_(view) {}

    void Add(Message message);
    // Asks a question now and returns the answer; boxes raised while it is open wait behind it.
    BoxResult Ask(const Message& question);
    // The window is closing: waiting boxes are dropped and no more are shown.
    void Close();

private:
    // Shows the waiting boxes one after another, unless a handler runs or a box is open already:
    // the handler's end, or the caller that opened the box once it is answered, shows the rest.
    void ShowWaiting();
    BoxResult Show(const Message& message);

    CaptureView& view_;
    std::deque<Message> waiting_;
    int running_ = 0;
    bool open_ = false;
    bool closed_ = false;
};

}  // namespace capture
