#pragma once

#include <QDialog>

#include "PreferencesForm.h"

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace scentra {

class ModalHost;

// "Scentra User Preferences": the mail defaults (the four required ones in a group of their
// own), the refresh interval and the log file access. Nothing is stored before OK.
class CPreferencesDlg : public QDialog {
public:
    explicit CPreferencesDlg(QWidget* parent = nullptr);

    // Reads the preferences into the controls, runs the dialog and stores the values on OK.
    // True for OK.
    bool Run(CPreferencesFile& preferences, ModalHost& host);

    QLineEdit* CompanyEdit() const { return company_; }
    QLineEdit* ToEdit() const { return to_; }
    QLineEdit* ReplyToEdit() const { return replyTo_; }
    QLineEdit* SmtpServerEdit() const { return smtpServer_; }
    QLineEdit* CcEdit() const { return cc_; }
    QLineEdit* IntervalEdit() const { return interval_; }
    QRadioButton* StaticButton() const { return static_; }
    QRadioButton* DynamicButton() const { return dynamic_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }

private:
    QLineEdit* company_ = nullptr;
    QLineEdit* to_ = nullptr;
    QLineEdit* replyTo_ = nullptr;
    QLineEdit* smtpServer_ = nullptr;
    QLineEdit* cc_ = nullptr;
    QLineEdit* interval_ = nullptr;
    QRadioButton* static_ = nullptr;
    QRadioButton* dynamic_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    std::string accessType_;
};

}  // namespace scentra
