/*
 * Routes trouble reports from platform::SetReportSink to standard error at once and to a
 * non-blocking warning box shown later from the event loop. A box still open gathers the later
 * lines.
 */
#include "widgets/ProblemNotice.h"

#include <QMetaObject>

#include <cstdio>
#include <string>

#include "platform/SystemError.h"

ProblemNotice::ProblemNotice() {
    platform::SetReportSink([this](std::string_view caption, std::string_view text) {
        // Written at once, as a program without windows would, whatever becomes of the box.
        std::string line(caption);
        line += ": ";
        line += text;
        const std::string withEnd = line + "\n";
        std::fwrite(withEnd.data(), 1, withEnd.size(), stderr);
        std::fflush(stderr);
        // Queued, so the box appears only once the current event handler has returned.
        QMetaObject::invokeMethod(
            this, [this, shown = QString::fromStdString(line)] { Show(shown); },
            Qt::QueuedConnection);
    });
}

ProblemNotice::~ProblemNotice() {
    // The sink captures this object, so it is cleared before the object goes.
    platform::SetReportSink({});
}

void ProblemNotice::Show(const QString& line) {
    shown_ << line;
    // A closed box deleted itself and the QPointer reads null, so the next report opens a new box
    // with only its own lines.
    if (box_ == nullptr) {
        boxLines_.clear();
        box_ = new QMessageBox(QMessageBox::Warning, QStringLiteral("ZelvarFlex"), QString(),
                               QMessageBox::Ok, window_);
        box_->setAttribute(Qt::WA_DeleteOnClose);
        box_->setWindowModality(Qt::NonModal);
        box_->setInformativeText(QStringLiteral(
            "The capture goes on. Until this is put right, what cannot be written is lost."));
    }
    boxLines_ << line;
    box_->setText(boxLines_.join(QLatin1Char('\n')));
    box_->show();
}
