/*
 * Records each ZelvarEvents callback as a text line in events and then forwards it to next_ when
 * one is set. The line is appended before forwarding, so an event a receiver raises while handling
 * another is listed after the one that caused it. FeedingStopped is recorded by name alone; its
 * three arguments are forwarded but not written into the text. SetNext lets a test attach or swap
 * the receiver after construction.
 */
#pragma once

#include <string>
#include <vector>

#include "control/ZelvarControl.h"

// Passes the control's events on (when there is a receiver) and keeps their names and arguments
// in order, e.g. "StateChanged(5,4)".
class RecordingEvents final : public zelvar::ZelvarEvents {
public:
    // With the default null receiver, events are only recorded.
    explicit RecordingEvents(zelvar::ZelvarEvents* next = nullptr) : next_(next) {}
    void SetNext(zelvar::ZelvarEvents* next) { next_ = next; }
    // Public, so tests compare or clear it directly.
    std::vector<std::string> events;

    void OnStateChanged(int n, int p) override {
        Add("StateChanged(" + std::to_string(n) + "," + std::to_string(p) + ")");
        // Forwarding is skipped without a receiver, so the recorder also works standalone.
        if (next_)
            next_->OnStateChanged(n, p);
    }
    void OnTransportDead() override {
        Add("TransportDead");
        if (next_)
            next_->OnTransportDead();
    }
    void OnOptionsChangeable(int p) override {
        Add("OptionsChangeable(" + std::to_string(p) + ")");
        if (next_)
            next_->OnOptionsChangeable(p);
    }
    void OnOptionsApplying() override {
        Add("OptionsApplying");
        if (next_)
            next_->OnOptionsApplying();
    }
    void OnReadyToFeed(int p) override {
        Add("ReadyToFeed(" + std::to_string(p) + ")");
        if (next_)
            next_->OnReadyToFeed(p);
    }
    void OnFeedingStarted() override {
        Add("FeedingStarted");
        if (next_)
            next_->OnFeedingStarted();
    }
    void OnShutDownComplete() override {
        Add("ShutDownComplete");
        if (next_)
            next_->OnShutDownComplete();
    }
    void OnFeedingStopped(int a, int b, int c) override {
        Add("FeedingStopped");
        if (next_)
            next_->OnFeedingStopped(a, b, c);
    }
    void OnNewItem() override {
        Add("NewItem");
        if (next_)
            next_->OnNewItem();
    }
    void OnSetItemOutput(int n) override {
        Add("SetItemOutput(" + std::to_string(n) + ")");
        if (next_)
            next_->OnSetItemOutput(n);
    }
    void OnItemInPocket(int n) override {
        Add("ItemInPocket(" + std::to_string(n) + ")");
        if (next_)
            next_->OnItemInPocket(n);
    }
    void OnItemsCleared() override {
        Add("ItemsCleared");
        if (next_)
            next_->OnItemsCleared();
    }

private:
    void Add(std::string e) { events.push_back(std::move(e)); }
    // Not owned. The receiver must outlive this recorder or be detached with SetNext(nullptr).
    zelvar::ZelvarEvents* next_;
};
