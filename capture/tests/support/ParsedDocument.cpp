/*
 * Turns HTML text into a tree of owned Node objects through the gumbo parser, then adds on top the
 * form state a browser keeps. That state is each input's value and checked flag, and each option's
 * selected flag. Parsing copies every tag, attribute and text out of gumbo's output before that
 * output is destroyed, so the tree depends on nothing of gumbo's afterwards. After the constructor
 * and after each SetInnerHtml, InitialiseFormState sets the form state from the markup. The
 * operator actions Type, Click and Choose then change that state, and FindElement reports it to
 * the dialog code through options::HtmlElementState.
 */
#include "ParsedDocument.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <stdexcept>

namespace testdom {

namespace {

// Folds ASCII letters byte by byte; casting through unsigned char keeps std::tolower defined for
// bytes above 127.
std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::unique_ptr<Node> Convert(const GumboNode& source, Node* parent);

// A child that Convert rejects, such as a comment, is dropped, so the Node tree can have fewer
// children than gumbo's.
void ConvertChildren(const GumboVector& children, Node& target) {
    for (unsigned i = 0; i < children.length; ++i) {
        const auto* child = static_cast<const GumboNode*>(children.data[i]);
        if (auto node = Convert(*child, &target)) {
            target.children.push_back(std::move(node));
        }
    }
}

// Copies one gumbo node and everything below it. Elements get a lower-case tag and their
// attributes in source order. Text, whitespace and CDATA become text nodes, and any other kind
// gives null.
std::unique_ptr<Node> Convert(const GumboNode& source, Node* parent) {
    auto node = std::make_unique<Node>();
    node->parent = parent;
    switch (source.type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            const GumboElement& element = source.v.element;
            // A tag gumbo does not know keeps its own name: the name is taken from the source text
            // and lower-cased, so <MyTag> becomes "mytag".
            if (element.tag == GUMBO_TAG_UNKNOWN) {
                GumboStringPiece name = element.original_tag;
                gumbo_tag_from_original_text(&name);
                node->tag = Lower(std::string_view(name.data, name.length));
            } else {
                node->tag = gumbo_normalized_tagname(element.tag);
            }
            for (unsigned i = 0; i < element.attributes.length; ++i) {
                const auto* a = static_cast<const GumboAttribute*>(element.attributes.data[i]);
                node->attributes.emplace_back(a->name, a->value);
            }
            ConvertChildren(element.children, *node);
            return node;
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            node->isText = true;
            node->text = source.v.text.text;
            return node;
        // Comments and the document node itself end up here.
        default:
            return nullptr;
    }
}

// Visits elements in document order, parent before children. Text nodes are walked but never
// passed to visit.
void ForEachElement(Node& node, const std::function<void(Node&)>& visit) {
    if (!node.isText) {
        visit(node);
    }
    for (auto& child : node.children) {
        ForEachElement(*child, visit);
    }
}

void ForEachElement(const Node& node, const std::function<void(const Node&)>& visit) {
    if (!node.isText) {
        visit(node);
    }
    for (const auto& child : node.children) {
        ForEachElement(static_cast<const Node&>(*child), visit);
    }
}

// Parses `html` as a whole document or, with a context tag, as the content of such an element.
std::unique_ptr<Node> Parse(std::string_view html, GumboTag context) {
    GumboOptions options = kGumboDefaultOptions;
    // With GUMBO_TAG_LAST gumbo parses a whole document; with any other tag it parses a fragment
    // as the content of that element.
    options.fragment_context = context;
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    if (output == nullptr) {
        throw std::runtime_error("gumbo could not parse the markup");
    }
    auto root = Convert(*output->root, nullptr);
    // The tree already holds its own copies of every string, so gumbo's output can be freed here.
    gumbo_destroy_output(&options, output);
    return root;
}

bool IsAsciiWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Drops leading and trailing whitespace and turns each inner run into one space. For example, "  a
// \n b  " gives "a b": the leading spaces set no pending space while out is empty, and the
// trailing ones leave one pending that is never written.
std::string StripAndCollapse(std::string_view text) {
    std::string out;
    bool pending = false;
    for (const char c : text) {
        if (IsAsciiWhitespace(c)) {
            pending = !out.empty();
        } else {
            if (pending) {
                out += ' ';
            }
            pending = false;
            out += c;
        }
    }
    return out;
}

// Matches the type attribute without regard to case and maps anything missing or unlisted to
// "text". So type="RADIO" gives "radio", and type="email" gives "text".
std::string InputType(const Node& input) {
    const std::string* type = input.Attribute("type");
    const std::string lower = type != nullptr ? Lower(*type) : "text";
    static const char* const kKnown[] = {"text",   "radio",    "checkbox", "button", "submit",
                                         "hidden", "password", "number",   "reset"};
    for (const char* known : kKnown) {
        if (lower == known) {
            return lower;
        }
    }
    return "text";
}

// A text box drops line breaks from its value.
std::string SanitisedText(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c != '\n' && c != '\r') {
            out += c;
        }
    }
    return out;
}

// As in a browser, an option with no value attribute takes its shown text, with whitespace
// collapsed.
std::string OptionValue(const Node& option) {
    if (const std::string* value = option.Attribute("value")) {
        return *value;
    }
    return StripAndCollapse(option.TextContent());
}

}  // namespace

// Returns the first attribute of that exact name, or null; the pointer stays valid while the
// node's attribute list is unchanged.
const std::string* Node::Attribute(std::string_view name) const {
    for (const auto& [n, v] : attributes) {
        if (n == name) {
            return &v;
        }
    }
    return nullptr;
}

// Joins every descendant text node in document order, whitespace-only nodes included.
std::string Node::TextContent() const {
    if (isText) {
        return text;
    }
    std::string out;
    for (const auto& child : children) {
        out += child->TextContent();
    }
    return out;
}

// Form state is set straight after parsing, so FindElement never sees an input without its value.
ParsedDocument::ParsedDocument(std::string_view html) : root_(Parse(html, GUMBO_TAG_LAST)) {
    InitialiseFormState(*root_);
}

void ParsedDocument::InitialiseFormState(Node& subtree) {
    // In tree order, as the parser inserts them: a checked radio button unchecks the others of
    // its group.
    ForEachElement(subtree, [this](Node& e) {
        if (e.tag == "input") {
            const std::string type = InputType(e);
            const std::string* value = e.Attribute("value");
            // Every input's current value starts as its value attribute, or empty without one.
            e.value = value != nullptr ? *value : "";
            if (type == "text" || type == "password") {
                e.value = SanitisedText(e.value);
            }
            e.checked = false;
            // A radio button with a checked attribute unchecks the others of its group as it is
            // met in tree order. So when two are marked checked, the later one ends up checked.
            if (e.Attribute("checked") != nullptr) {
                if (type == "radio") {
                    CheckRadio(e);
                } else {
                    e.checked = true;
                }
            }
        } else if (e.tag == "option") {
            e.selected = e.Attribute("selected") != nullptr;
        }
    });
    // Runs as a second pass so that every option's selected flag is already set before a list
    // picks among them.
    ForEachElement(subtree, [this](Node& e) {
        if (e.tag == "select") {
            ResetSelectedness(e);
        }
    });
}

void ParsedDocument::CheckRadio(Node& radio) {
    const std::string* name = radio.Attribute("name");
    // Without a name, or with an empty one, the button has no group and only it is checked.
    // Matching is by exact name across the whole document, not only the subtree being set up.
    if (name != nullptr && !name->empty()) {
        ForEachElement(*root_, [&](Node& other) {
            const std::string* otherName = other.Attribute("name");
            if (&other != &radio && other.tag == "input" && InputType(other) == "radio" &&
                otherName != nullptr && *otherName == *name) {
                other.checked = false;
            }
        });
    }
    radio.checked = true;
}

// Looks only one level into an optgroup; options nested deeper are not counted.
std::vector<Node*> ParsedDocument::OptionsOf(const Node& select) const {
    std::vector<Node*> options;
    // Options that are children of the list or of one of its groups.
    for (const auto& child : select.children) {
        if (child->tag == "option") {
            options.push_back(child.get());
        } else if (child->tag == "optgroup") {
            for (const auto& grandchild : child->children) {
                if (grandchild->tag == "option") {
                    options.push_back(grandchild.get());
                }
            }
        }
    }
    return options;
}

// For example, with options A and B both marked selected plus C, B is kept. With none marked and A
// disabled, B is shown selected. With every option disabled and none marked, none is selected.
void ParsedDocument::ResetSelectedness(Node& select) {
    // A single-choice list shown as a drop-down: the last selected option wins; with none,
    // the first one that is not disabled is shown selected.
    const std::vector<Node*> options = OptionsOf(select);
    Node* chosen = nullptr;
    for (Node* option : options) {
        if (option->selected) {
            chosen = option;
        }
    }
    if (chosen == nullptr) {
        for (Node* option : options) {
            if (option->Attribute("disabled") == nullptr) {
                chosen = option;
                break;
            }
        }
    }
    for (Node* option : options) {
        option->selected = option == chosen;
    }
}

std::string ParsedDocument::SelectValue(const Node& select) const {
    for (const Node* option : OptionsOf(select)) {
        if (option->selected) {
            return OptionValue(*option);
        }
    }
    return {};
}

// Returns the first match in document order; the walk still visits the whole tree but later
// matches are ignored.
Node* ParsedDocument::ElementById(std::string_view id) const {
    Node* found = nullptr;
    ForEachElement(*root_, [&](Node& e) {
        const std::string* eid = e.Attribute("id");
        if (found == nullptr && eid != nullptr && *eid == id) {
            found = &e;
        }
    });
    return found;
}

std::vector<const Node*> ParsedDocument::ElementsByTag(std::string_view tag,
                                                       const Node* root) const {
    std::vector<const Node*> found;
    ForEachElement(root != nullptr ? *root : static_cast<const Node&>(*root_), [&](const Node& e) {
        if (e.tag == tag) {
            found.push_back(&e);
        }
    });
    return found;
}

// Only inputs and lists carry state; any other element reports just its tag, with the other fields
// left at their defaults.
std::optional<options::HtmlElementState> ParsedDocument::FindElement(std::string_view id) const {
    const Node* e = ElementById(id);
    if (e == nullptr) {
        return std::nullopt;
    }
    options::HtmlElementState state;
    state.tag = e->tag;
    if (e->tag == "input") {
        state.type = InputType(*e);
        state.value = e->value;
        state.checked = e->checked;
    } else if (e->tag == "select") {
        state.value = SelectValue(*e);
    }
    return state;
}

bool ParsedDocument::SetInnerHtml(std::string_view id, const std::string& html) {
    Node* target = ElementById(id);
    if (target == nullptr) {
        return false;
    }
    // Parses the new content as the target element would hold it, so options given for a select
    // parse as options. A tag gumbo does not know falls back to div context.
    const GumboTag context = gumbo_tag_enum(target->tag.c_str());
    auto fragment = Parse(html, context == GUMBO_TAG_UNKNOWN ? GUMBO_TAG_DIV : context);
    // The fragment parser puts the content below an <html> element of its own.
    target->children.clear();
    for (auto& child : fragment->children) {
        child->parent = target;
        target->children.push_back(std::move(child));
    }
    // Only the new subtree is set up. A checked radio in it still unchecks same-named buttons
    // elsewhere, because CheckRadio searches the whole document.
    InitialiseFormState(*target);
    return true;
}

bool ParsedDocument::Type(std::string_view id, std::string_view text) {
    Node* e = ElementById(id);
    // Only type="text" boxes accept typing; password and other inputs return false and keep their
    // value.
    if (e == nullptr || e->tag != "input" || InputType(*e) != "text") {
        return false;
    }
    // Line breaks in the typed text are removed, as for a value attribute.
    e->value = SanitisedText(text);
    return true;
}

bool ParsedDocument::Click(std::string_view id) {
    Node* e = ElementById(id);
    if (e == nullptr || e->tag != "input") {
        return false;
    }
    const std::string type = InputType(*e);
    // Clicking a radio button only ever checks it; it never unchecks itself.
    if (type == "radio") {
        CheckRadio(*e);
        return true;
    }
    if (type == "checkbox") {
        e->checked = !e->checked;
        return true;
    }
    return false;
}

// Matches an option by its shown text with whitespace collapsed, not by its value. When several
// options match, the last one is chosen, and disabled options are not skipped.
bool ParsedDocument::Choose(std::string_view selectId, std::string_view optionText) {
    Node* select = ElementById(selectId);
    if (select == nullptr || select->tag != "select") {
        return false;
    }
    Node* chosen = nullptr;
    for (Node* option : OptionsOf(*select)) {
        if (StripAndCollapse(option->TextContent()) == optionText) {
            chosen = option;
        }
    }
    if (chosen == nullptr) {
        return false;
    }
    // Selecting one option clears every other, which keeps the list single-choice.
    for (Node* option : OptionsOf(*select)) {
        option->selected = option == chosen;
    }
    return true;
}

}  // namespace testdom
