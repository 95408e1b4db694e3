#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/CaptureView.h"

// A window that remembers what the logic did to it and answers questions from a script.
class RecordingView final : public capture::CaptureView {
public:
    struct Message {
        std::string text;
        std::string caption;
        capture::BoxButtons buttons;
        capture::BoxIcon icon;
        int openBefore = 0;  // boxes already open when this one opened
    };

    std::string itemInfo, moreInfo, itemNumber, pocketCount;
    std::vector<std::string> itemInfos, moreInfos, rateTexts;
    bool startEnabled = false, stopEnabled = false;
    std::vector<Message> messages;
    std::deque<capture::BoxResult> answers;  // for Yes/No questions; No when empty
    int quits = 0, closes = 0, repaints = 0, imageUpdates = 0;
    capture::Rect client{0, 0, 800, 480};
    // Runs while a box is open, as the box's own event loop runs whatever comes meanwhile.
    std::function<void()> whileOpen;
    // Runs as each box opens, before `whileOpen`.
    std::function<void()> onShow;
    // How many boxes had been shown when the window was closed (-1: not closed).
    int messagesAtClose = -1;
    int openBoxes = 0, mostOpenBoxes = 0;

    void SetItemInfo(const std::string& t) override {
        itemInfo = t;
        itemInfos.push_back(t);
    }
    void SetMoreInfo(const std::string& t) override {
        moreInfo = t;
        moreInfos.push_back(t);
    }
    void PushCounters(const std::string& n, const std::string& p) override {
        itemNumber = n;
        pocketCount = p;
    }
    void SetRateText(const std::string& t) override { rateTexts.push_back(t); }
    void EnableStart(bool e) override { startEnabled = e; }
    void EnableStop(bool e) override { stopEnabled = e; }
    capture::BoxResult ShowMessage(const std::string& text, const std::string& caption,
                                   capture::BoxButtons buttons, capture::BoxIcon icon) override {
        messages.push_back({text, caption, buttons, icon, openBoxes});
        if (onShow) {
            onShow();
        }
        ++openBoxes;
        mostOpenBoxes = std::max(mostOpenBoxes, openBoxes);
        if (whileOpen) {
            whileOpen();
        }
        --openBoxes;
        if (buttons == capture::BoxButtons::Ok) {
            return capture::BoxResult::Ok;
        }
        if (answers.empty()) {
            return capture::BoxResult::No;
        }
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
    void PostQuit() override { ++quits; }
    void CloseNow() override {
        ++closes;
        messagesAtClose = static_cast<int>(messages.size());
    }
    void RepaintAll() override { ++repaints; }
    void ImageChanged(int) override { ++imageUpdates; }
    capture::Rect ClientRect() const override { return client; }
    int StartButtonTop() const override { return 11; }
    int StopButtonBottom() const override { return 62; }

    int CountMessages(const std::string& text) const {
        int n = 0;
        for (const auto& m : messages) {
            n += m.text == text ? 1 : 0;
        }
        return n;
    }
};
