#pragma once

#include <QDialog>

class QTimer;

namespace scentra {

// The splash window shown while the main window starts: the program's picture, name, version and
// maker, borderless, centred on the screen. It closes itself after three seconds.
class CSplashDlg : public QDialog {
public:
    static constexpr int kShowMilliseconds = 3000;

    explicit CSplashDlg(QWidget* parent = nullptr);
    QTimer* CloseTimer() const { return timer_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QTimer* timer_ = nullptr;
};

}  // namespace scentra
