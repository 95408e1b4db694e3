#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "options/HtmlDocument.h"

// A document parsed by a real HTML parser (gumbo), with the form state a browser keeps on top
// of the tree: what a text box holds, which radio button of a group is checked, which option of
// a list is selected. Operator actions change that state the way a browser does.
namespace testdom {

struct Node {
    bool isText = false;
    std::string tag;  // lower case; empty for text
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;
    std::vector<std::unique_ptr<Node>> children;
    Node* parent = nullptr;

    // Form state.
    std::string value;  // a text box's current value
    bool checked = false;
    bool selected = false;

    const std::string* Attribute(std::string_view name) const;
    std::string TextContent() const;
};

class ParsedDocument final : public options::HtmlDocument {
public:
    explicit ParsedDocument(std::string_view html);

    std::optional<options::HtmlElementState> FindElement(std::string_view id) const override;
    bool SetInnerHtml(std::string_view id, const std::string& html) override;

    // Operator actions. False when the element is missing or of another kind.
    bool Type(std::string_view id, std::string_view text);
    bool Click(std::string_view id);  // a radio button or check box
    bool Choose(std::string_view selectId, std::string_view optionText);

    Node* ElementById(std::string_view id) const;
    // Every element below `root` (all of the document when null) with this tag name.
    std::vector<const Node*> ElementsByTag(std::string_view tag, const Node* root = nullptr) const;
    // The option elements of a list, in order.
    std::vector<Node*> OptionsOf(const Node& select) const;
    const Node& Root() const { return *root_; }

private:
    void InitialiseFormState(Node& subtree);
    void CheckRadio(Node& radio);
    void ResetSelectedness(Node& select);
    std::string SelectValue(const Node& select) const;

    std::unique_ptr<Node> root_;
};

}  // namespace testdom
