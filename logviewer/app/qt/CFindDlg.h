#pragma once

#include <QDialog>

#include "FindHistory.h"
#include "LogViewerView.h"

class QCheckBox;
class QComboBox;
class QPushButton;

namespace scentra {

class ModalHost;

// The Find dialog: the text (with this run's history in its list) and the whole-word and
// match-case options. One lives as long as the main window, so the history does too.
class CFindDlg : public QDialog {
public:
    explicit CFindDlg(QWidget* parent = nullptr);

    // Shows the dialog with the initial text and options. The options take a click at once, so
    // they count even after Cancel; the text only after "Find Next".
    FindResult Run(const FindRequest& request, ModalHost& host);

    const FindHistory& History() const { return history_; }
    QComboBox* TextBox() const { return text_; }
    QCheckBox* WholeWordBox() const { return wholeWord_; }
    QCheckBox* MatchCaseBox() const { return matchCase_; }
    QPushButton* FindNextButton() const { return findNext_; }
    QPushButton* CancelButton() const { return cancel_; }

private:
    void OnFindNext();

    FindHistory history_;
    std::string confirmed_;
    bool wholeWordOn_ = true;
    bool matchCaseOn_ = true;
    QComboBox* text_ = nullptr;
    QCheckBox* wholeWord_ = nullptr;
    QCheckBox* matchCase_ = nullptr;
    QPushButton* findNext_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace scentra
