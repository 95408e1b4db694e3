/*
 * Builds the send-message window and moves values between its controls and SendLogForm. Run fills
 * the address fields and the attach box from the form, empties Subject and the message, and runs
 * the window through ModalHost. File > Send gathers every control into a SendLogValues and hands
 * it to the form under a busy cursor. The form reports errors through a callback that shows a box
 * via the same host, and the window is accepted only when the form says the mail went.
 */
#include "CSendMessageDlg.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "ModalHost.h"

namespace scentra {

namespace {

// Form values and Qt text are converted with the local 8-bit encoding in both directions; ToStd
// below is the reverse of this.
QString ToQString(std::string_view text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToStd(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

}  // namespace

CSendMessageDlg::CSendMessageDlg(CPreferencesFile& preferences, std::string attachmentPath,
                                 ModalHost& host, QWidget* parent)
    : QDialog(parent), form_(preferences, std::move(attachmentPath)), host_(host) {
    setWindowTitle(QStringLiteral("Send Message"));
    auto* layout = new QVBoxLayout(this);
    auto* menuBar = new QMenuBar(this);
    QMenu* file = menuBar->addMenu(QStringLiteral("&File"));
    send_ = file->addAction(QStringLiteral("&Send"));
    file->addSeparator();
    exit_ = file->addAction(QStringLiteral("E&xit"));
    QMenu* help = menuBar->addMenu(QStringLiteral("&Help"));
    aboutAction_ = help->addAction(QStringLiteral("&About..."));
    layout->setMenuBar(menuBar);
    connect(send_, &QAction::triggered, this, [this] { Send(); });
    connect(exit_, &QAction::triggered, this, &QDialog::reject);
    // The About handler may be unset, and then the menu item does nothing.
    connect(aboutAction_, &QAction::triggered, this, [this] {
        if (about_) {
            about_();
        }
    });

    auto* fields = new QFormLayout;
    from_ = new QLineEdit(this);
    to_ = new QLineEdit(this);
    cc_ = new QLineEdit(this);
    subject_ = new QLineEdit(this);
    fields->addRow(QStringLiteral("From:"), from_);
    fields->addRow(QStringLiteral("To:"), to_);
    fields->addRow(QStringLiteral("Cc:"), cc_);
    fields->addRow(QStringLiteral("Subject:"), subject_);
    layout->addLayout(fields);
    body_ = new QPlainTextEdit(this);
    body_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    body_->setTabChangesFocus(true);
    body_->setMinimumSize(460, 180);
    layout->addWidget(body_);
    auto* attachments = new QGroupBox(QStringLiteral("Attachments"), this);
    auto* attachRow = new QVBoxLayout(attachments);
    attach_ = new QCheckBox(QStringLiteral("Attach Zelvar Log"), attachments);
    attachRow->addWidget(attach_);
    layout->addWidget(attachments);
    // attachOn_ follows only the user's clicks, because clicked is not emitted by setChecked; that
    // is why Run sets attachOn_ itself.
    connect(attach_, &QCheckBox::clicked, this, [this](bool on) { attachOn_ = on; });
}

int CSendMessageDlg::Run() {
    const SendLogValues values = form_.Open();
    from_->setText(ToQString(values.from));
    to_->setText(ToQString(values.to));
    cc_->setText(ToQString(values.cc));
    // Subject and message are never prefilled, so each run starts them empty, while the address
    // fields come from the form.
    subject_->clear();
    body_->clear();
    attachOn_ = values.attach;
    attach_->setChecked(attachOn_);
    return host_.Exec(*this);
}

void CSendMessageDlg::Send() {
    SendLogValues values;
    values.from = ToStd(from_->text());
    values.to = ToStd(to_->text());
    values.cc = ToStd(cc_->text());
    values.subject = ToStd(subject_->text());
    values.body = ToStd(body_->toPlainText());
    values.attach = attachOn_;

    // Override cursors stack. The callback below pushes the arrow over the wait cursor and then
    // pops it, so the wait cursor returns after each error box and stays until the outer restore.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool sent = form_.Send(values, [this](std::string_view text, std::string_view caption) {
        // The box gets the normal cursor; the busy one comes back until the attempt is over.
        QApplication::setOverrideCursor(Qt::ArrowCursor);
        host_.Message(this, ToQString(text), ToQString(caption), MessageIcon::kError,
                      MessageButtons::kOk);
        QApplication::restoreOverrideCursor();
    });
    QApplication::restoreOverrideCursor();
    // On failure the window stays open with everything typed still in place, so the user can
    // correct it and send again.
    if (sent) {
        accept();
    }
}

void CSendMessageDlg::closeEvent(QCloseEvent* event) {
    form_.Close();
    QDialog::closeEvent(event);
}

}  // namespace scentra
