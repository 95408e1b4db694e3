#pragma once

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "ParsedDocument.h"
#include "RecordingControl.h"
#include "options/COptionsDialog.h"

// Runs an options dialog the way its window does, against the real page resource parsed by a
// real HTML parser: initialisation, the completed document, then the operator's edits and a
// button press.
namespace testform {

class RecordingHost final : public options::DHtmlHost {
public:
    void SetWindowTitle(const std::string& t) override { title = t; }
    void SetApplicationIcon() override { iconSet = true; }
    void EndDialog(int r) override { result = r; }

    std::string title;
    bool iconSet = false;
    int result = 0;  // 0: still open
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string OptionsPage() {
    return ReadFile(OPTIONS_PAGE_PATH);
}

template <class Dialog>
class FormRun {
public:
    explicit FormRun(std::string page = OptionsPage()) : page_(std::move(page)) {}

    testcontrol::RecordingControl& Control() { return *zelvar_.control; }
    Dialog& Form() { return dialog_; }
    testdom::ParsedDocument& Document() { return *document_; }
    RecordingHost& Host() { return host_; }

    // Opens the form: the page is loaded and the completed document handed to the dialog.
    void Open() {
        dialog_.SetControl(&zelvar_.zelvar);
        dialog_.AttachHost(&host_);
        dialog_.OnInitDialog();
        document_ = std::make_unique<testdom::ParsedDocument>(page_);
        dialog_.DocumentComplete(*document_, COptionsDialog::kPageResource);
    }

    bool Press(const std::string& buttonId) { return dialog_.ElementClicked(*document_, buttonId); }

private:
    testcontrol::RecordingZelvar zelvar_;
    RecordingHost host_;
    Dialog dialog_;
    std::string page_;
    std::unique_ptr<testdom::ParsedDocument> document_;
};

}  // namespace testform
