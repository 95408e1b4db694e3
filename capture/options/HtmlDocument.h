#pragma once

#include <optional>
#include <string>
#include <string_view>

// The document of a dialog's browser view, as its handlers see it while a notification runs:
// elements found by id, the values of form elements, and inner HTML set by id.
namespace options {

// What a form element holds at the moment of the notification.
struct HtmlElementState {
    std::string tag;    // lower case: "input", "select", "div", ...
    std::string type;   // an input's type in lower case ("text", "radio", ...); empty otherwise
    std::string value;  // the value of an input or select element; empty for other elements
    bool checked = false;
};

class HtmlDocument {
public:
    virtual ~HtmlDocument() = default;
    // The first element in document order with this id, or nothing.
    virtual std::optional<HtmlElementState> FindElement(std::string_view id) const = 0;
    // Replaces the children of the element with this id by the parsed `html`. False when there
    // is no such element.
    virtual bool SetInnerHtml(std::string_view id, const std::string& html) = 0;
};

}  // namespace options
