/*
 * Hosts a CDHtmlDialog in a Qt dialog with a web view and links the two through a web channel. The
 * constructor builds a page that accepts only the dialog's own URL and injects a bridge script,
 * with the click ids filled in, into a script world separate from the page's own. After the load
 * finishes, the window asks the page for a snapshot of element states and hands it to the dialog
 * as the completed document. Clicks reported by the bridge arrive the same way, each in a fresh
 * ElementSnapshot. Inner HTML the dialog sets is sent back as scripts. FormReady is emitted once
 * the bridge is connected, the document is handled and every such script has finished.
 */
#include "options/DHtmlWindow.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeySequence>
#include <QPointer>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <map>
#include <utility>

#include "options/BrowserViews.h"
#include "options/DialogUnits.h"
#include "options/ElementSnapshot.h"

namespace options {

namespace {

// The channel, the injected bridge and every script this window runs share this world, so the
// bridge's functions are visible to them and not to the page's own scripts.
constexpr quint32 kBridgeWorld = QWebEngineScript::ApplicationWorld;

// A page that loads nothing but the dialog's own page: no links followed, no windows opened.
class DialogPage final : public QWebEnginePage {
public:
    DialogPage(QWebEngineProfile* profile, QUrl allowed, QObject* parent)
        : QWebEnginePage(profile, parent), allowed_(std::move(allowed)) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType /*type*/,
                                 bool isMainFrame) override {
        // Subframe navigations are refused even when they go to the dialog's own URL.
        return isMainFrame && url == allowed_;
    }
    QWebEnginePage* createWindow(WebWindowType /*type*/) override { return nullptr; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int line, const QString& source) override {
        if (level == ErrorMessageLevel) {
            qWarning("options page: %s (%s:%d)", qPrintable(message), qPrintable(source), line);
        }
    }

private:
    QUrl allowed_;
};

QString ReadResource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("options page: missing resource %s", qPrintable(path));
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

QString BridgeScript(const std::vector<std::string>& clickIds) {
    QJsonArray ids;
    for (const auto& id : clickIds) {
        ids.append(QString::fromStdString(id));
    }
    QString bridge = ReadResource(QStringLiteral(":/options/DHtmlBridge.js"));
    // The placeholder in the script is replaced by the ids as a compact JSON array, e.g.
    // ["ButtonOK","ButtonCancel"]; if the placeholder is absent, the list is left out.
    bridge.replace(QStringLiteral("/*DHTML_CLICK_IDS*/[]"),
                   QString::fromUtf8(QJsonDocument(ids).toJson(QJsonDocument::Compact)));
    return ReadResource(QStringLiteral(":/qtwebchannel/qwebchannel.js")) + QLatin1Char('\n') +
           bridge;
}

// The element states the page's bridge reports. Anything not shaped as expected is left out.
std::map<std::string, HtmlElementState, std::less<>> ParseSnapshot(const QString& json) {
    std::map<std::string, HtmlElementState, std::less<>> elements;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    // Invalid JSON gives an empty map and so a document with no elements. This includes the empty
    // string returned when the page has no snapshot function.
    if (!document.isObject()) {
        return elements;
    }
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isObject()) {
            continue;
        }
        const QJsonObject element = it.value().toObject();
        HtmlElementState state;
        state.tag = element.value(QStringLiteral("tag")).toString().toStdString();
        state.type = element.value(QStringLiteral("type")).toString().toStdString();
        state.value = element.value(QStringLiteral("value")).toString().toStdString();
        state.checked = element.value(QStringLiteral("checked")).toBool(false);
        elements.emplace(it.key().toStdString(), std::move(state));
    }
    return elements;
}

}  // namespace

DHtmlWindow::DHtmlWindow(CDHtmlDialog& dialog, QWidget* parent)
    : QDialog(parent), dialog_(dialog), pageUrl_(QString::fromStdString(dialog.PageResource())) {
    // Called before the view below exists, so the renderer starts with the rule already applied.
    ApplyWebEngineSandboxRule();

    const DialogTemplate& t = dialog_.Template();
    Qt::WindowFlags flags =
        Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (t.resizable) {
        flags |= Qt::WindowMinMaxButtonsHint;
    }
    setWindowFlags(flags);
    setWindowTitle(QString::fromStdString(dialog_.WindowTitle()));
    resize(DialogUnits(font()).Size(t.width, t.height));
    if (!t.resizable) {
        setFixedSize(size());
    }

    // A profile of the dialog's own that keeps nothing on disk.
    profile_ = new QWebEngineProfile(this);
    auto* page = new DialogPage(profile_, pageUrl_, this);
    page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    page->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    // A page asking for a font this machine lacks gets the application's own font rather than
    // the browser's serif default.
    page->settings()->setFontFamily(QWebEngineSettings::StandardFont, font().family());

    bridge_ = new DHtmlBridge(*this);
    channel_ = new QWebChannel(this);
    channel_->registerObject(QStringLiteral("dhtmlHost"), bridge_);
    // The channel is attached in the bridge's world, the one where the injected script runs.
    page->setWebChannel(channel_, kBridgeWorld);

    QWebEngineScript script;
    script.setName(QStringLiteral("dhtml-bridge"));
    script.setSourceCode(BridgeScript(dialog_.ClickEventIds()));
    script.setInjectionPoint(QWebEngineScript::DocumentReady);
    script.setWorldId(kBridgeWorld);
    script.setRunsOnSubFrames(false);
    page->scripts().insert(script);

    view_ = new QWebEngineView(this);
    view_->setPage(page);
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);

    connect(page, &QWebEnginePage::loadFinished, this, &DHtmlWindow::OnLoadFinished);
    // Escape cancels, as in any dialog, also while the page has the keyboard.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &DHtmlWindow::reject);
}

DHtmlWindow::~DHtmlWindow() {
    // Detached first so that no call from the dialog reaches a window being destroyed.
    dialog_.AttachHost(nullptr);
    // The page goes before its profile.
    QWebEnginePage* page = view_->page();
    delete view_;
    delete page;
    delete profile_;
}

QWebEnginePage* DHtmlWindow::Page() const {
    return view_->page();
}

void DHtmlWindow::Start() {
    // Attached before OnInitDialog and before loading, so host calls made from OnInitDialog and
    // from later notifications reach this window.
    dialog_.AttachHost(this);
    dialog_.OnInitDialog();
    view_->setUrl(pageUrl_);
}

int DHtmlWindow::DoModal() {
    Start();
    const int result = exec();
    dialog_.AttachHost(nullptr);
    return result;
}

void DHtmlWindow::reject() {
    // Escape and the window's close request end the dialog through EndDialog, marking it ended
    // with IDCANCEL as the result.
    EndDialog(IDCANCEL);
}

void DHtmlWindow::SetWindowTitle(const std::string& title) {
    setWindowTitle(QString::fromStdString(title));
}

void DHtmlWindow::SetApplicationIcon() {
    setWindowIcon(QApplication::windowIcon());
}

void DHtmlWindow::EndDialog(int result) {
    // ended_ makes clicks reported after this, while the window is still closing, do nothing.
    ended_ = true;
    done(result);
}

void DHtmlWindow::OnLoadFinished(bool ok) {
    // The form is built once per showing.
    if (!ok || documentHandled_ || snapshotRequested_) {
        return;
    }
    snapshotRequested_ = true;
    // The callback may run after the window is gone; QPointer turns that case into a no-op.
    QPointer<DHtmlWindow> self(this);
    // An empty result, when the bridge has not defined its snapshot function, still completes the
    // document, with no elements.
    Page()->runJavaScript(QStringLiteral("window.dhtmlSnapshot ? window.dhtmlSnapshot() : ''"),
                          kBridgeWorld, [self](const QVariant& result) {
                              if (self) {
                                  self->OnDocumentSnapshot(result.toString());
                              }
                          });
}

void DHtmlWindow::OnDocumentSnapshot(const QString& json) {
    ElementSnapshot document(
        ParseSnapshot(json),
        [this](const std::string& id, const std::string& html) { SetInnerHtml(id, html); });
    dialog_.DocumentComplete(document, pageUrl_.toString().toStdString());
    // Set after DocumentComplete, so the inner HTML sent during it is already counted in
    // pendingChanges_ when CheckFormReady runs.
    documentHandled_ = true;
    CheckFormReady();
}

void DHtmlWindow::OnElementClicked(const QString& id, const QString& json) {
    // Clicks after the dialog has ended are ignored, so a second click on OK cannot write again.
    if (ended_) {
        return;
    }
    ElementSnapshot document(ParseSnapshot(json),
                             [this](const std::string& elementId, const std::string& html) {
                                 SetInnerHtml(elementId, html);
                             });
    dialog_.ElementClicked(document, id.toStdString());
}

void DHtmlWindow::OnBridgeReady() {
    bridgeReady_ = true;
    CheckFormReady();
}

void DHtmlWindow::SetInnerHtml(const std::string& id, const std::string& html) {
    // Passing the id and HTML as a JSON array keeps any quotes and line breaks in them from
    // breaking the script's syntax.
    const QJsonArray args{QString::fromStdString(id), QString::fromStdString(html)};
    const QString script =
        QStringLiteral(
            "(function (a) { var e = document.getElementById(a[0]); if (e) { e.innerHTML = "
            "a[1]; } })(") +
        QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact)) +
        QStringLiteral(");");
    // Counted before the script is queued and uncounted in its callback, so FormReady waits until
    // every change has run.
    ++pendingChanges_;
    QPointer<DHtmlWindow> self(this);
    Page()->runJavaScript(script, kBridgeWorld, [self](const QVariant&) {
        if (self) {
            --self->pendingChanges_;
            self->CheckFormReady();
        }
    });
}

void DHtmlWindow::CheckFormReady() {
    // readyAnnounced_ makes FormReady fire at most once, whichever of the three conditions is met
    // last.
    if (bridgeReady_ && documentHandled_ && pendingChanges_ == 0 && !readyAnnounced_) {
        readyAnnounced_ = true;
        emit FormReady();
    }
}

void DHtmlBridge::elementClicked(const QString& id, const QString& snapshot) {
    window_.OnElementClicked(id, snapshot);
}

void DHtmlBridge::bridgeReady() {
    window_.OnBridgeReady();
}

}  // namespace options
