/*
 * Runs the find dialog modally. Run loads the request and the text history into the controls, and
 * the host executes the dialog. The result is then read back from members that the controls'
 * handlers keep. Find Next stores the typed text in the history and accepts; Cancel rejects, and
 * the result then carries the request's text with the boxes as last clicked.
 */
#include "CFindDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ModalHost.h"

namespace scentra {

CFindDlg::CFindDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Find"));
    auto* layout = new QGridLayout(this);
    auto* label = new QLabel(QStringLiteral("Find What:"), this);
    text_ = new QComboBox(this);
    text_->setEditable(true);
    // With NoInsert, Enter does not add the typed text to the list; the list comes only from
    // history_.
    text_->setInsertPolicy(QComboBox::NoInsert);
    // An edit field with a list and nothing more. The completer an editable Qt combo box brings
    // would take an Enter on a selected text (as the text shown at opening is) for accepting its
    // inline completion, and "Find Next", the default button, would not get it.
    text_->setCompleter(nullptr);
    text_->setMinimumWidth(260);
    label->setBuddy(text_);
    wholeWord_ = new QCheckBox(QStringLiteral("Match &whole word only"), this);
    matchCase_ = new QCheckBox(QStringLiteral("Match &case"), this);
    findNext_ = new QPushButton(QStringLiteral("&Find Next"), this);
    findNext_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("&Cancel"), this);

    layout->addWidget(label, 0, 0);
    layout->addWidget(text_, 0, 1);
    auto* options = new QVBoxLayout;
    options->addWidget(wholeWord_);
    options->addWidget(matchCase_);
    layout->addLayout(options, 1, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(findNext_);
    buttons->addWidget(cancel_);
    buttons->addStretch();
    layout->addLayout(buttons, 0, 2, 2, 1);

    // Only clicks update these members; setChecked in Run emits no clicked, which is why Run sets
    // the members itself.
    connect(wholeWord_, &QCheckBox::clicked, this, [this](bool on) { wholeWordOn_ = on; });
    connect(matchCase_, &QCheckBox::clicked, this, [this](bool on) { matchCaseOn_ = on; });
    connect(findNext_, &QPushButton::clicked, this, [this] { OnFindNext(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

FindResult CFindDlg::Run(const FindRequest& request, ModalHost& host) {
    // Starts as the request's text, so a cancelled or closed dialog returns the text unchanged.
    confirmed_ = request.text;
    wholeWordOn_ = request.wholeWord;
    matchCaseOn_ = request.matchCase;

    history_.Open(request.text);
    text_->clear();
    for (const std::string& entry : history_.Entries()) {
        // Decoded from the local 8-bit encoding, the same one OnFindNext encodes with, so history
        // entries round-trip.
        text_->addItem(QString::fromLocal8Bit(entry.data(), static_cast<qsizetype>(entry.size())));
    }
    text_->setCurrentIndex(0);
    wholeWord_->setChecked(wholeWordOn_);
    matchCase_->setChecked(matchCaseOn_);
    text_->setFocus();
    // The shown text is selected, so typing replaces it.
    text_->lineEdit()->selectAll();

    FindResult result;
    // ok is true only after an accept, which only Find Next does; Cancel or closing the window
    // gives false.
    result.ok = host.Exec(*this) == QDialog::Accepted;
    result.text = confirmed_;
    result.wholeWord = wholeWordOn_;
    result.matchCase = matchCaseOn_;
    return result;
}

void CFindDlg::OnFindNext() {
    // The text is read as it stands at the click and confirmed into the history before accept, so
    // the history already holds it when Run returns.
    confirmed_ = text_->currentText().toLocal8Bit().toStdString();
    history_.Confirm(confirmed_);
    accept();
}

}  // namespace scentra
