#pragma once

#include <QDialog>
#include <QString>
#include <QUrl>

#include "options/CDHtmlDialog.h"

class QWebChannel;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace options {

class DHtmlBridge;

// The window of a CDHtmlDialog: a dialog holding a browser view that shows the dialog's page.
// It reports the completed document and the clicks of the event map's elements to the dialog,
// each time with the elements' states as they are at that moment, and applies the inner HTML
// the dialog sets. The bridge to the page runs in a script world of its own, and the view loads
// nothing but the dialog's page.
class DHtmlWindow : public QDialog, private DHtmlHost {
    Q_OBJECT

public:
    DHtmlWindow(CDHtmlDialog& dialog, QWidget* parent);
    ~DHtmlWindow() override;

    // Initialises the dialog and starts loading its page.
    void Start();
    // Start, then shows the window modally and returns the dialog's result.
    int DoModal();

    QWebEngineView* View() const { return view_; }
    QWebEnginePage* Page() const;
    // True once the page's bridge is connected and the completed document was handled.
    bool IsFormReady() const { return readyAnnounced_; }

    void reject() override;

signals:
    // The page's bridge is connected and the dialog has handled the completed document, its
    // changes applied to the page: from now on clicks reach the dialog.
    void FormReady();

private:
    friend class DHtmlBridge;

    void SetWindowTitle(const std::string& title) override;
    void SetApplicationIcon() override;
    void EndDialog(int result) override;

    void OnLoadFinished(bool ok);
    void OnDocumentSnapshot(const QString& json);
    void OnElementClicked(const QString& id, const QString& json);
    void OnBridgeReady();
    void SetInnerHtml(const std::string& id, const std::string& html);
    void CheckFormReady();

    CDHtmlDialog& dialog_;
    QUrl pageUrl_;
    QWebEngineProfile* profile_ = nullptr;
    QWebEngineView* view_ = nullptr;
    QWebChannel* channel_ = nullptr;
    DHtmlBridge* bridge_ = nullptr;
    int pendingChanges_ = 0;
    bool documentHandled_ = false;
    bool bridgeReady_ = false;
    bool snapshotRequested_ = false;
    bool readyAnnounced_ = false;
    bool ended_ = false;
};

// The object the page's bridge talks to.
class DHtmlBridge : public QObject {
    Q_OBJECT

public:
    explicit DHtmlBridge(DHtmlWindow& window) : QObject(&window), window_(window) {}

public slots:
    void elementClicked(const QString& id, const QString& snapshot);
    void bridgeReady();

private:
    DHtmlWindow& window_;
};

}  // namespace options
