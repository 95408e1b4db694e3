/*
 * Builds an HTML options form as one markup string and reads it back on OK. The constructor
 * registers the OK and Cancel clicks. When the completed document holds an OptionsSpace element,
 * BuildOptions runs the subclass's catalog: each Add call records an OptionEntry holding the value
 * read at that moment and appends its row. The whole markup then replaces that element's inner
 * HTML. On OK, each entry's element is looked up by id, and only changed values are written. Every
 * piece of text put into the markup passes through FormText.
 */
#include "options/COptionsDialog.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>

#include "options/HtmlText.h"

namespace {

// Case is folded for ASCII letters only, the same under every locale.
char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    // Sizes are compared first, so std::equal never reads past the end of b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return AsciiLower(x) == AsciiLower(y);
           });
}

// Formats a template whose every "%s" takes the next argument.
std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    auto arg = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // A "%s" with no argument left, or a "%" at the end, is copied as it stands, and surplus
        // arguments are dropped. Example: Fill("%s-%s", {"a"}) gives "a-%s".
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' &&
            arg != args.end()) {
            out.append(*arg++);
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

constexpr std::string_view kGroupOpen =
    "<center><table width=\"95%\" border=\"0\" cellpadding=\"3\" cellspacing=\"0\">\n"
    "<tr><td colspan=\"2\" bgcolor=\"#666699\"><b><font color=\"#ffffff\">";
constexpr std::string_view kGroupHeadingClose = "</font></b></td></tr>\n<tr>\n";
constexpr std::string_view kRowOpen =
    "<tr valign=\"center\"><td bgcolor=\"%s\" align=\"right\">%s</td><td bgcolor=\"%s\">";
constexpr std::string_view kRowClose = "</td></tr>\n";
constexpr std::string_view kTextBox = "<input id=\"%s\" name=\"%s\" value=\"%s\" type=\"text\">\n";
// The two pairs differ in more than the place of CHECKED (two blanks before "false" in the
// second); both are kept as they are.
constexpr std::string_view kBoolPairTrue =
    "<INPUT TYPE=\"radio\" ID=\"%sTrue\" NAME=\"%s\" VALUE=\"true\" CHECKED> "
    "true&nbsp;&nbsp;&nbsp;&nbsp;\n"
    "<INPUT TYPE=\"radio\" ID=\"%sFalse\" NAME=\"%s\" VALUE=\"false\"> false\n";
constexpr std::string_view kBoolPairFalse =
    "<INPUT TYPE=\"radio\" ID=\"%sTrue\" NAME=\"%s\" VALUE=\"true\"> "
    "true&nbsp;&nbsp;&nbsp;&nbsp;\n"
    "<INPUT TYPE=\"radio\" ID=\"%sFalse\" NAME=\"%s\" VALUE=\"false\" CHECKED>  false\n";
constexpr std::string_view kSelectOpen = "<select ID=\"%s\" name=\"%s\">\n";
constexpr std::string_view kChoice = "<option value=\"%s\"%s>%s</option>\n";
constexpr std::string_view kSelectClose = "</select>\n";
constexpr std::string_view kGroupClose = "</tr></table></center><p>\n";

// Text as the form holds it: well-formed UTF-8 (ill-formed bytes shown as U+FFFD, whatever
// decoder the view uses), escaped so that the parsed document holds exactly that text.
std::string FormText(std::string_view text) {
    return options::EscapeHtml(options::AsDecodedUtf8(text));
}

constexpr std::string_view kOddRowColour = "#efefef";
constexpr std::string_view kEvenRowColour = "#f5f5f5";

}  // namespace

COptionsDialog::COptionsDialog()
    : CDHtmlDialog(options::DialogTemplate{IDD, 430, 342, "Options", true}, kPageResource) {
    // Registered here, before any window exists, because the window builds its bridge's click list
    // from ClickEventIds at construction.
    DHtmlEventOnClick("ButtonOK", [this] { OnButtonOK(); });
    DHtmlEventOnClick("ButtonCancel", [this] { OnButtonCancel(); });
}

COptionsDialog::~COptionsDialog() = default;

std::string COptionsDialog::GetOptionValue(const std::string& /*section*/,
                                           const std::string& /*key*/) {
    // Every option of a subclass that does not override this reads as "(unknown)", so its bool
    // rows show "false" checked.
    return "(unknown)";
}

bool COptionsDialog::SetOptionValue(const std::string& /*section*/, const std::string& /*key*/,
                                    const std::string& /*value*/) {
    return false;
}

void COptionsDialog::BuildOptions() {}

bool COptionsDialog::OnInitDialog() {
    SetHostFlags(kHostFlagNo3DBorder);
    CDHtmlDialog::OnInitDialog();
    SetApplicationIcon();
    return true;
}

void COptionsDialog::OnDocumentComplete(const std::string& url) {
    CDHtmlDialog::OnDocumentComplete(url);
    // A page without an OptionsSpace element gets no form: BuildOptions does not run, no entries
    // are recorded, and OK writes nothing.
    if (!GetElement("OptionsSpace")) {
        return;
    }
    BuildOptions();
    // The result is not checked; the call can only take effect during this notification.
    SetElementHtml("OptionsSpace", markup_);
}

void COptionsDialog::AddGroup(const std::string& heading) {
    markup_ += kGroupOpen;
    markup_ += FormText(heading);
    markup_ += kGroupHeadingClose;
}

OptionEntry& COptionsDialog::AddOption(const std::string& section, const std::string& key,
                                       int kind) {
    ++rowCounter_;
    auto entry = std::make_unique<OptionEntry>();
    entry->section = section;
    entry->key = key;
    // Example: key NeedOcr in section OptionalDevices gives the id NeedOcrOptionalDevices. Ids are
    // not checked for uniqueness.
    entry->elementId = key + section;
    // The value is read once, here. It sets the row's initial state and is what OnButtonOK
    // compares against.
    entry->value = GetOptionValue(section, key);
    entry->kind = kind;
    options_.push_back(std::move(entry));
    // Entries are held by unique_ptr, so the returned reference and currentSelect_ stay valid as
    // options_ grows.
    return *options_.back();
}

void COptionsDialog::BeginRow(const std::string& label) {
    // The counter is raised before the row and never reset, so the colours alternate over the
    // whole form, across groups, starting with the odd colour.
    const std::string_view colour = rowCounter_ % 2 == 0 ? kEvenRowColour : kOddRowColour;
    markup_ += Fill(kRowOpen, {colour, FormText(label), colour});
}

void COptionsDialog::AddTextOption(const std::string& section, const std::string& key,
                                   const std::string& label) {
    const OptionEntry& entry = AddOption(section, key, OptionEntry::kText);
    BeginRow(label);
    const std::string id = FormText(entry.elementId);
    markup_ += Fill(kTextBox, {id, id, FormText(entry.value)});
    markup_ += kRowClose;
}

void COptionsDialog::AddBoolOption(const std::string& section, const std::string& key,
                                   const std::string& label) {
    const OptionEntry& entry = AddOption(section, key, OptionEntry::kBool);
    BeginRow(label);
    const std::string id = FormText(entry.elementId);
    // Any value other than "true" in some ASCII case, including empty, checks the false radio.
    const bool isTrue = EqualsIgnoringCase(entry.value, "true");
    // The id fills four slots: the two radios' ids, suffixed True and False, and the name they
    // share.
    markup_ += Fill(isTrue ? kBoolPairTrue : kBoolPairFalse, {id, id, id, id});
    markup_ += kRowClose;
}

void COptionsDialog::AddSelectOption(const std::string& section, const std::string& key,
                                     const std::string& label) {
    OptionEntry& entry = AddOption(section, key, OptionEntry::kSelect);
    BeginRow(label);
    const std::string id = FormText(entry.elementId);
    markup_ += Fill(kSelectOpen, {id, id});
    // Leaves the select open: the following AddChoice calls are marked against this entry's value
    // until EndSelect.
    currentSelect_ = &entry;
}

void COptionsDialog::AddChoice(const std::string& choice) {
    // Outside a select no choice is marked, though the option is still appended.
    const bool selected =
        currentSelect_ != nullptr && EqualsIgnoringCase(choice, currentSelect_->value);
    const std::string text = FormText(choice);
    // The value and the shown text are the same escaped string; the empty second argument keeps
    // that slot from staying as "%s".
    markup_ += Fill(kChoice, {text, selected ? " SELECTED" : "", text});
}

void COptionsDialog::EndSelect() {
    markup_ += kSelectClose;
    markup_ += kRowClose;
    currentSelect_ = nullptr;
}

void COptionsDialog::EndGroup() {
    markup_ += kGroupClose;
}

// found tells an element holding an empty value apart from one that is missing or has the wrong
// tag, which also return empty.
std::string COptionsDialog::ReadBack(const OptionEntry& entry, bool& found) const {
    found = false;
    switch (entry.kind) {
        case OptionEntry::kText: {
            const auto element = GetElement(entry.elementId);
            if (!element || element->tag != "input") {
                return {};
            }
            found = true;
            return element->value;
        }
        case OptionEntry::kBool: {
            // Only the True radio is read: unchecked means "false", whatever the False radio
            // holds.
            const auto element = GetElement(entry.elementId + "True");
            if (!element || element->tag != "input") {
                return {};
            }
            found = true;
            return element->checked ? "true" : "false";
        }
        case OptionEntry::kSelect: {
            const auto element = GetElement(entry.elementId);
            if (!element || element->tag != "select") {
                return {};
            }
            found = true;
            return element->value;
        }
        // An unknown kind is never found, so OnButtonOK skips it.
        default:
            return {};
    }
}

void COptionsDialog::OnButtonOK() {
    // Entries are visited in the order they were added; write failures are ignored, and the dialog
    // closes with IDOK regardless.
    for (const auto& entry : options_) {
        bool found = false;
        const std::string value = ReadBack(*entry, found);
        if (!found) {
            continue;
        }
        // The form holds only well-formed text: a stored value that is not was shown with
        // replacement characters, and must not be written back that way when left untouched.
        if (value != entry->value && value != options::AsDecodedUtf8(entry->value)) {
            SetOptionValue(entry->section, entry->key, value);
        }
    }
    EndDialog(options::IDOK);
}

void COptionsDialog::OnButtonCancel() {
    EndDialog(options::IDCANCEL);
}
