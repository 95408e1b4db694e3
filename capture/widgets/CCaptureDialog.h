#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QString>
#include <QTimer>

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "control/CZelvar.h"
#include "core/CaptureLogic.h"
#include "core/CaptureView.h"
#include "core/QtControlSite.h"

class QAction;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace capture {
class CaptureClientArea;
}

// The capture application's one window: hosts the scanning control, the feeding commands, the
// item texts, the counters, the feeding rate and the image tiles. Its behaviour is CaptureLogic;
// this class is the window that logic drives.
class CCaptureDialog final : public QDialog, public capture::CaptureView {
public:
    // Control ids, kept as the names of the child widgets' "controlId" property.
    enum ControlId {
        IDC_ZELVAR = 1003,
        IDC_START = 1004,
        IDC_STOP = 1005,
        IDC_ITEMINFO = 1006,
        IDC_MOREINFO = 1007,
        IDC_ITEMNUMBER = 1008,
        IDC_POCKETCOUNT = 1011,
        IDC_RATE = 1016,
    };

    explicit CCaptureDialog(const std::string& controlClassId, QWidget* parent = nullptr);
    ~CCaptureDialog() override;

    CZelvar& Control() { return control_; }
    capture::CaptureLogic& Logic() { return logic_; }
    capture::QtControlSite& Site() { return site_; }

    // CaptureView
    void SetItemInfo(const std::string& text) override;
    void SetMoreInfo(const std::string& text) override;
    void PushCounters(const std::string& itemNumber, const std::string& pocketCount) override;
    void SetRateText(const std::string& text) override;
    void EnableStart(bool enable) override;
    void EnableStop(bool enable) override;
    capture::BoxResult ShowMessage(const std::string& text, const std::string& caption,
                                   capture::BoxButtons buttons, capture::BoxIcon icon) override;
    void PostQuit() override;
    void CloseNow() override;
    void RepaintAll() override;
    void ImageChanged(int slot) override;
    capture::Rect ClientRect() const override;
    int StartButtonTop() const override;
    int StopButtonBottom() const override;

    // How message boxes are answered; tests replace it so that nothing waits for a person.
    using MessageHandler =
        std::function<capture::BoxResult(const std::string& text, const std::string& caption,
                                         capture::BoxButtons, capture::BoxIcon)>;
    void SetMessageHandler(MessageHandler handler) { messageHandler_ = std::move(handler); }

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildWindow();
    QRect Dlu(int x, int y, int width, int height) const;
    // The item texts, the counters and the tiles are shown at most once per display interval,
    // the newest ones when the next showing is due; ShowChanges shows them now.
    void DisplayChanged();
    void ShowChanges();

    capture::QtControlSite site_;
    CZelvar control_;
    capture::CaptureLogic logic_;
    capture::CaptureClientArea* client_ = nullptr;
    QPushButton* startButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QLineEdit* itemInfo_ = nullptr;
    QLineEdit* moreInfo_ = nullptr;
    QLineEdit* itemNumber_ = nullptr;
    QLineEdit* pocketCount_ = nullptr;
    QPlainTextEdit* rate_ = nullptr;
    QAction* startAction_ = nullptr;
    QAction* stopAction_ = nullptr;
    int baseX_ = 6;
    int baseY_ = 13;
    bool started_ = false;
    bool closeAllowed_ = false;
    // The newest text of each box that changes with every item, until it is shown.
    struct BoxText {
        QString text;
        bool changed = false;
        void Set(QString newText) {
            text = std::move(newText);
            changed = true;
        }
    };
    BoxText itemInfoText_;
    BoxText moreInfoText_;
    BoxText itemNumberText_;
    BoxText pocketCountText_;
    BoxText rateText_;
    bool displayChanged_ = false;
    QTimer displayTimer_;
    QElapsedTimer sinceShown_;
    MessageHandler messageHandler_;
};
