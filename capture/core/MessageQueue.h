#pragma once

#include <deque>
#include <string>

#include "core/CaptureView.h"

namespace capture {

// The window's message boxes, one open at a time. A box runs an event loop of its own, and the
// control keeps delivering events while it is open: a handler that showed a box in the middle of
// its work would resume on another item's data. So handlers finish their work and add their boxes
// here, then ask for them to be shown; a box raised while another is open waits behind it and is
// shown, in the order raised, once the open one is answered.
class MessageQueue {
public:
    struct Message {
        std::string text;
        std::string caption;
        BoxButtons buttons = BoxButtons::Ok;
        BoxIcon icon = BoxIcon::None;
    };

    explicit MessageQueue(CaptureView& view) : view_(view) {}

    void Add(Message message);
    // Shows the waiting boxes one after another, unless a box is open already: the caller that
    // opened it shows the rest once it is answered.
    void ShowWaiting();
    // Asks a question now and returns the answer; boxes raised while it is open wait behind it.
    BoxResult Ask(const Message& question);
    // The window is closing: waiting boxes are dropped and no more are shown.
    void Close();

private:
    BoxResult Show(const Message& message);

    CaptureView& view_;
    std::deque<Message> waiting_;
    bool open_ = false;
    bool closed_ = false;
};

}  // namespace capture
