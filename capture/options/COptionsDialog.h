#pragma once

#include <memory>
#include <string>
#include <vector>

#include "options/CDHtmlDialog.h"

class CZelvar;

// One option shown in the form.
struct OptionEntry {
    enum Kind : int { kText = 0, kBool = 1, kSelect = 2 };

    std::string section;
    std::string key;
    std::string elementId;  // key followed by section: id and name of the form element
    std::string value;      // the value read when the option was added
    int kind = kText;
};

// The engine of the generated options forms. A subclass declares its catalog in BuildOptions
// with the building operations and says how options are read and written; this class turns
// each option into a table row holding its current value, puts the markup into the page once the
// document is complete, and on "ButtonOK" writes back the values the operator changed.
class COptionsDialog : public options::CDHtmlDialog {
public:
    static constexpr int IDD = 133;
    static constexpr const char* kPageResource = "qrc:/options/OptionsPage.html";

    COptionsDialog();
    ~COptionsDialog() override;

    // The control whose options the subclass reads and writes; set by the opener.
    void SetControl(CZelvar* control) { control_ = control; }
    CZelvar* Control() const { return control_; }

    virtual std::string GetOptionValue(const std::string& section, const std::string& key);
    virtual bool SetOptionValue(const std::string& section, const std::string& key,
                                const std::string& value);
    virtual void BuildOptions();

    bool OnInitDialog() override;

    const std::string& PageMarkup() const { return markup_; }
    const std::vector<std::unique_ptr<OptionEntry>>& Options() const { return options_; }

protected:
    void OnDocumentComplete(const std::string& url) override;

    void AddGroup(const std::string& heading);
    void AddTextOption(const std::string& section, const std::string& key,
                       const std::string& label);
    void AddBoolOption(const std::string& section, const std::string& key,
                       const std::string& label);
    void AddSelectOption(const std::string& section, const std::string& key,
                         const std::string& label);
    void AddChoice(const std::string& choice);
    void EndSelect();
    void EndGroup();

    void OnButtonOK();
    void OnButtonCancel();

private:
    OptionEntry& AddOption(const std::string& section, const std::string& key, int kind);
    void BeginRow(const std::string& label);
    std::string ReadBack(const OptionEntry& entry, bool& found) const;

    CZelvar* control_ = nullptr;
    std::vector<std::unique_ptr<OptionEntry>> options_;
    std::string markup_;
    int rowCounter_ = 0;
    OptionEntry* currentSelect_ = nullptr;
};
