#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "options/HtmlDocument.h"

// A dialog that shows an HTML page in a browser view and lets its handlers reach the page's
// elements by id. This class holds the dialog's logic and no toolkit: a window (DHtmlWindow, or
// a test's host) shows the page and calls in when the document is complete and when an element
// of the event map is clicked. During those calls the document is available through the
// element operations below; outside them there is none.
namespace options {

// Dialog results.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// The window the dialog is shown in, described in dialog units.
struct DialogTemplate {
    int id = 0;
    int width = 0;   // dialog units
    int height = 0;  // dialog units
    std::string caption;
    bool resizable = false;
};

// What the dialog asks of the window that shows it.
class DHtmlHost {
public:
    virtual ~DHtmlHost() = default;
    virtual void SetWindowTitle(const std::string& title) = 0;
    // Shows the application's icon as the window's big and small icon.
    virtual void SetApplicationIcon() = 0;
    // Closes the window; `result` becomes the result of the modal run.
    virtual void EndDialog(int result) = 0;
};

class CDHtmlDialog {
public:
    // Browser host flag: no 3-D border around the view.
    static constexpr int kHostFlagNo3DBorder = 4;

    CDHtmlDialog(DialogTemplate dialogTemplate, std::string pageResource);
    virtual ~CDHtmlDialog();
    CDHtmlDialog(const CDHtmlDialog&) = delete;
    CDHtmlDialog& operator=(const CDHtmlDialog&) = delete;

    const DialogTemplate& Template() const { return template_; }
    const std::string& PageResource() const { return pageResource_; }
    int HostFlags() const { return hostFlags_; }
    const std::string& WindowTitle() const { return title_; }
    // The ids whose clicks the window reports.
    std::vector<std::string> ClickEventIds() const;

    // Called by the window.
    void AttachHost(DHtmlHost* host) { host_ = host; }
    virtual bool OnInitDialog();
    void DocumentComplete(HtmlDocument& document, const std::string& url);
    // Runs the handler that the event map names for a click on `elementId`; false when none.
    bool ElementClicked(HtmlDocument& document, std::string_view elementId);

protected:
    virtual void OnDocumentComplete(const std::string& url);

    void SetHostFlags(int flags) { hostFlags_ = flags; }
    void SetWindowText(const std::string& title);
    void SetApplicationIcon();
    void EndDialog(int result);
    // Declares a click handler for an element id (the dialog's event map).
    void DHtmlEventOnClick(std::string elementId, std::function<void()> handler);

    // Element access, valid while a notification runs. Nothing is found outside one.
    std::optional<HtmlElementState> GetElement(std::string_view id) const;
    bool SetElementHtml(std::string_view id, const std::string& html);

private:
    struct EventMapEntry {
        std::string elementId;
        std::function<void()> handler;
    };

    DialogTemplate template_;
    std::string pageResource_;
    std::string title_;
    int hostFlags_ = 0;
    DHtmlHost* host_ = nullptr;
    HtmlDocument* document_ = nullptr;
    std::vector<EventMapEntry> eventMap_;
};

}  // namespace options
