#pragma once

#include <functional>
#include <map>
#include <string>

#include "options/HtmlDocument.h"

namespace options {

// A document seen through the states of its elements at one moment, as the browser view reports
// them; changes of inner HTML are handed on to the view.
class ElementSnapshot final : public HtmlDocument {
public:
    using InnerHtmlSetter = std::function<void(const std::string& id, const std::string& html)>;

    ElementSnapshot(std::map<std::string, HtmlElementState, std::less<>> elements,
                    InnerHtmlSetter setInnerHtml)
        : elements_(std::move(elements)), setInnerHtml_(std::move(setInnerHtml)) {}

    std::optional<HtmlElementState> FindElement(std::string_view id) const override {
        const auto it = elements_.find(id);
        if (it == elements_.end()) {
            return std::nullopt;
        }
        return it->second;
    }

    bool SetInnerHtml(std::string_view id, const std::string& html) override {
        if (elements_.find(id) == elements_.end() || !setInnerHtml_) {
            return false;
        }
        setInnerHtml_(std::string(id), html);
        return true;
    }

private:
    std::map<std::string, HtmlElementState, std::less<>> elements_;
    InnerHtmlSetter setInnerHtml_;
};

}  // namespace options
