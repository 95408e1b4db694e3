/*
 * Runs the viewer's modal interactions with real Qt widgets: a prepared dialog, a message box
 * built from the viewer's icon and button choices, and an open or save file dialog. Each method
 * builds its widget on the stack, runs it with exec() and turns the result into the caller's
 * terms, so nothing outlives the call.
 */
#include "ModalHost.h"

#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace scentra {

ModalHost::~ModalHost() = default;

int ModalHost::Exec(QDialog& dialog) {
    return dialog.exec();
}

MessageAnswer ModalHost::Message(QWidget* parent, const QString& text, const QString& caption,
                                 MessageIcon icon, MessageButtons buttons) {
    QMessageBox box(parent);
    box.setWindowTitle(caption);
    box.setText(text);
    switch (icon) {
        case MessageIcon::kNone:
            box.setIcon(QMessageBox::NoIcon);
            break;
        case MessageIcon::kQuestion:
            box.setIcon(QMessageBox::Question);
            break;
        case MessageIcon::kError:
            box.setIcon(QMessageBox::Critical);
            break;
    }
    if (buttons == MessageButtons::kYesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    const int answer = box.exec();
    // With kYesNo, any answer but Yes, including closing the box, comes back as kNo; an Ok box
    // always reports kOk.
    if (buttons == MessageButtons::kYesNo) {
        return answer == QMessageBox::Yes ? MessageAnswer::kYes : MessageAnswer::kNo;
    }
    return MessageAnswer::kOk;
}

std::optional<QString> ModalHost::ChooseFile(QWidget* parent, bool open, const QString& filter,
                                             const QString& defaultSuffix,
                                             const QString& initialPath) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(defaultSuffix);
    const QFileInfo initial(initialPath);
    // The folder is set only when it exists, so a stale path leaves the dialog's own start; the
    // file name is preselected either way.
    if (initial.dir().exists()) {
        dialog.setDirectory(initial.dir());
    }
    dialog.selectFile(initial.fileName());
    // Cancel, or an accept with no file selected, gives nullopt.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().front();
}

ModalHost& ModalHost::Default() {
    // Function-local static: built on first use, then the same instance every time.
    static ModalHost host;
    return host;
}

}  // namespace scentra
