#pragma once

#include <string>

// What the capture window's logic needs of the window itself. The Qt window implements it;
// tests use a recording one. Modal boxes go through here so that no test ever blocks.
namespace capture {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

enum class BoxButtons { Ok, YesNo };
enum class BoxIcon { None, Exclamation, Question };
enum class BoxResult { Ok, Yes, No };

class CaptureView {
public:
    virtual ~CaptureView() = default;

    virtual void SetItemInfo(const std::string& text) = 0;
    virtual void SetMoreInfo(const std::string& text) = 0;
    // Shows the two counter texts in their boxes (the dialog's data exchange).
    virtual void PushCounters(const std::string& itemNumber, const std::string& pocketCount) = 0;
    virtual void SetRateText(const std::string& text) = 0;
    // A command's button and its menu item always change together.
    virtual void EnableStart(bool enable) = 0;
    virtual void EnableStop(bool enable) = 0;

    virtual BoxResult ShowMessage(const std::string& text, const std::string& caption,
                                  BoxButtons buttons, BoxIcon icon) = 0;
    // Asks the program to end once the event loop sees the request.
    virtual void PostQuit() = 0;
    // Closes the window now; the program ends with it.
    virtual void CloseNow() = 0;

    // Invalidates, erases and repaints the whole window at once.
    virtual void RepaintAll() = 0;
    // The image of a slot or its tile changed; the window paints it from the stored image.
    virtual void ImageChanged(int slot) = 0;

    // Geometry in client coordinates, in pixels.
    virtual Rect ClientRect() const = 0;
    virtual int StartButtonTop() const = 0;
    virtual int StopButtonBottom() const = 0;
};

}  // namespace capture
