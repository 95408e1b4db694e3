#pragma once

#include <QDialog>
#include <functional>

#include "SendLogForm.h"

class QAction;
class QCheckBox;
class QLineEdit;
class QPlainTextEdit;

namespace scentra {

class ModalHost;

// "Send Message": From, To, Cc, Subject, the message and whether to attach the log, with its own
// File menu (Send, Exit) and Help menu (About...). Send blocks the window while it talks to the
// mail server, under the busy cursor.
class CSendMessageDlg : public QDialog {
public:
    CSendMessageDlg(CPreferencesFile& preferences, std::string attachmentPath, ModalHost& host,
                    QWidget* parent = nullptr);

    void SetPort(std::uint16_t port) { form_.SetPort(port); }
    // Help > About... goes on to the main window.
    void SetAboutHandler(std::function<void()> handler) { about_ = std::move(handler); }

    // Fills the controls from the preferences and runs the dialog. Accepted when a mail was sent.
    int Run();
    // File > Send.
    void Send();

    SendLogForm& Form() { return form_; }
    QLineEdit* FromEdit() const { return from_; }
    QLineEdit* ToEdit() const { return to_; }
    QLineEdit* CcEdit() const { return cc_; }
    QLineEdit* SubjectEdit() const { return subject_; }
    QPlainTextEdit* BodyEdit() const { return body_; }
    QCheckBox* AttachBox() const { return attach_; }
    QAction* SendAction() const { return send_; }
    QAction* ExitAction() const { return exit_; }
    QAction* AboutAction() const { return aboutAction_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    SendLogForm form_;
    ModalHost& host_;
    std::function<void()> about_;
    bool attachOn_ = false;
    QLineEdit* from_ = nullptr;
    QLineEdit* to_ = nullptr;
    QLineEdit* cc_ = nullptr;
    QLineEdit* subject_ = nullptr;
    QPlainTextEdit* body_ = nullptr;
    QCheckBox* attach_ = nullptr;
    QAction* send_ = nullptr;
    QAction* exit_ = nullptr;
    QAction* aboutAction_ = nullptr;
};

}  // namespace scentra
