#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

// Reports of trouble that does not stop the capture: a log file, the log folder or a live log
// channel that cannot be made or written, an option file that cannot be saved. They are reported
// once per cause (platform::ReportOnce) by whatever meets them, often the control in the middle of
// one of its events. While a ProblemNotice exists, each report goes to standard error at once and
// is shown after the current event, in a box that does not block: no event loop runs inside the
// control's handlers, and the capture goes on under the box. Reports that come while the box is
// open are added to it.
class ProblemNotice final : public QObject {
public:
    ProblemNotice();
    ~ProblemNotice() override;
    ProblemNotice(const ProblemNotice&) = delete;
    ProblemNotice& operator=(const ProblemNotice&) = delete;

    // The window the box belongs to (it is shown over it and goes with it).
    void SetWindow(QWidget* window) { window_ = window; }

    // The box as it is now (none before the first report, or once it was closed) and every report
    // shown so far.
    QMessageBox* Box() const { return box_; }
    const QStringList& Shown() const { return shown_; }

private:
    void Show(const QString& line);

    QPointer<QWidget> window_;
    QPointer<QMessageBox> box_;
    QStringList boxLines_;
    QStringList shown_;
};
