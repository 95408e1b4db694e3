/*
 * Keeps the dialog's state and forwards its title, icon and end requests to the attached host,
 * doing nothing while none is attached. The window calls DocumentComplete and ElementClicked with
 * a document that lives only for that call. A scope object points document_ at it for the call and
 * then restores the previous pointer. GetElement and SetElementHtml therefore find nothing outside
 * a notification.
 */
#include "options/CDHtmlDialog.h"

#include <utility>

namespace options {

namespace {

// Makes the document reachable for the length of one notification, even when a handler throws.
class DocumentScope {
public:
    // The slot's current pointer is saved so that a nested scope unwinds to it rather than to
    // null.
    DocumentScope(HtmlDocument*& slot, HtmlDocument& document) : slot_(slot), previous_(slot) {
        slot_ = &document;
    }
    ~DocumentScope() { slot_ = previous_; }
    DocumentScope(const DocumentScope&) = delete;
    DocumentScope& operator=(const DocumentScope&) = delete;

private:
    HtmlDocument*& slot_;
    HtmlDocument* previous_;
};

}  // namespace

CDHtmlDialog::CDHtmlDialog(DialogTemplate dialogTemplate, std::string pageResource)
    : template_(std::move(dialogTemplate)),
      pageResource_(std::move(pageResource)),
      title_(template_.caption) {}

CDHtmlDialog::~CDHtmlDialog() = default;

std::vector<std::string> CDHtmlDialog::ClickEventIds() const {
    std::vector<std::string> ids;
    ids.reserve(eventMap_.size());
    for (const auto& entry : eventMap_) {
        ids.push_back(entry.elementId);
    }
    return ids;
}

bool CDHtmlDialog::OnInitDialog() {
    return true;
}

void CDHtmlDialog::DocumentComplete(HtmlDocument& document, const std::string& url) {
    DocumentScope scope(document_, document);
    OnDocumentComplete(url);
}

bool CDHtmlDialog::ElementClicked(HtmlDocument& document, std::string_view elementId) {
    // The first entry whose id matches wins; a later entry declared for the same id never runs.
    for (const auto& entry : eventMap_) {
        if (entry.elementId == elementId) {
            DocumentScope scope(document_, document);
            entry.handler();
            return true;
        }
    }
    return false;
}

void CDHtmlDialog::OnDocumentComplete(const std::string& /*url*/) {}

void CDHtmlDialog::SetWindowText(const std::string& title) {
    title_ = title;
    if (host_ != nullptr) {
        host_->SetWindowTitle(title);
    }
}

void CDHtmlDialog::SetApplicationIcon() {
    if (host_ != nullptr) {
        host_->SetApplicationIcon();
    }
}

void CDHtmlDialog::EndDialog(int result) {
    if (host_ != nullptr) {
        host_->EndDialog(result);
    }
}

void CDHtmlDialog::DHtmlEventOnClick(std::string elementId, std::function<void()> handler) {
    eventMap_.push_back({std::move(elementId), std::move(handler)});
}

std::optional<HtmlElementState> CDHtmlDialog::GetElement(std::string_view id) const {
    if (document_ == nullptr) {
        return std::nullopt;
    }
    return document_->FindElement(id);
}

bool CDHtmlDialog::SetElementHtml(std::string_view id, const std::string& html) {
    // False outside a notification; otherwise the document's own result.
    return document_ != nullptr && document_->SetInnerHtml(id, html);
}

}  // namespace options
