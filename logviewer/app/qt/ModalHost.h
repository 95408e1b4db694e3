#pragma once

#include <QString>
#include <optional>

#include "LogViewerView.h"

class QDialog;
class QWidget;

namespace scentra {

// Where the viewer's windows run everything modal: dialogs, message boxes and file dialogs. The
// program uses the default; tests put in a host that answers at once, so no test ever waits on a
// box.
class ModalHost {
public:
    virtual ~ModalHost();
    // Runs a prepared dialog modally; returns its result (QDialog::Accepted or Rejected).
    virtual int Exec(QDialog& dialog);
    virtual MessageAnswer Message(QWidget* parent, const QString& text, const QString& caption,
                                  MessageIcon icon, MessageButtons buttons);
    // An open or save file dialog; `filter` in Qt's "Name (*.x);;..." form.
    virtual std::optional<QString> ChooseFile(QWidget* parent, bool open, const QString& filter,
                                              const QString& defaultSuffix,
                                              const QString& initialPath);

    static ModalHost& Default();
};

}  // namespace scentra
