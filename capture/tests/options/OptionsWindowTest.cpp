// The options dialog in the real browser view: the page loads, the form is built, the operator
// edits and presses a button, and the control receives exactly what changed.
#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>

#include "CanonicalOptions.h"
#include "options/BrowserViews.h"
#include "options/CGenericOptionsDialog.h"
#include "options/DHtmlWindow.h"
#include "options/OptionDialogs.h"
#include "options/_K300OptionsDialog.h"

// The simulated scanner's test harness.
#include "RecordingEvents.h"
#include "SimHarness.h"

using testcontrol::OptionWrite;

#if defined(SUITE_SANITIZER_ADDRESS)
// The browser engine inside Qt WebEngine deletes some of its own objects through a pointer of
// another type (a sized delete of the wrong size); that is the engine's, not ours, and ASan
// would stop at the first page. Everything else stays checked.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}
// The engine and the font library keep process-wide objects until exit.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore.so\nleak:libfontconfig.so\n";
}
#endif

namespace {

constexpr int kLoadTimeoutMs = 60000;

// Runs a script in the page's own world and waits for its result.
QVariant RunScript(QWebEnginePage* page, const QString& script) {
    QVariant result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, kLoadTimeoutMs)) {
        qWarning("script did not finish: %s", qPrintable(script));
    }
    return result;
}

// Clicks an element of the page with the mouse, at its centre, scrolling it into view first as
// the operator would.
bool ClickElement(options::DHtmlWindow& window, const QString& id) {
    const QVariantList centre =
        RunScript(window.Page(),
                  QStringLiteral("(function () { var e = document.getElementById('%1'); "
                                 "e.scrollIntoView({block: 'center'}); "
                                 "var r = e.getBoundingClientRect(); "
                                 "return [r.left + r.width / 2, r.top + r.height / 2]; })()")
                      .arg(id))
            .toList();
    if (centre.size() != 2) {
        return false;
    }
    const QPoint point(qRound(centre[0].toDouble()), qRound(centre[1].toDouble()));
    QWidget* target = window.View()->focusProxy();
    if (target == nullptr) {
        return false;
    }
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, point);
    return true;
}

}  // namespace

class OptionsWindowTest : public QObject {
    Q_OBJECT

private slots:
    void okWritesTheOneValueAScriptChanged();
    void cancelAndCloseWriteNothing();
    void markupInValuesStaysText();
    void pageNavigatesNowhere();
    void driverOptionsWriteTheSimulatedScannersFile();
    void sandboxIsTurnedOffForRootOnly();
};

void OptionsWindowTest::okWritesTheOneValueAScriptChanged() {
    testcontrol::RecordingZelvar zelvar;
    testcontrol::StoreCanonicalDriver(*zelvar.control);
    _K300OptionsDialog dialog;
    dialog.SetControl(&zelvar.zelvar);
    options::DHtmlWindow window(dialog, nullptr);
    QSignalSpy finished(&window, &QDialog::finished);
    window.Start();
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(window.IsFormReady(), kLoadTimeoutMs);
    QCOMPARE(window.windowTitle(), QStringLiteral("K300 Driver Options"));
    QCOMPARE(RunScript(window.Page(), QStringLiteral("document.querySelectorAll("
                                                     "'#OptionsSpace tr[valign]').length"))
                 .toInt(),
             7);

    RunScript(window.Page(),
              QStringLiteral("document.getElementById('FeedCountZelvarFlex').value = '7';"));
    QVERIFY(ClickElement(window, QStringLiteral("ButtonOK")));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kLoadTimeoutMs);
    QCOMPARE(finished.at(0).at(0).toInt(), options::IDOK);
    const std::vector<OptionWrite> expected = {{"driver", "ZelvarFlex", "FeedCount", "7"}};
    QVERIFY(zelvar.control->Writes() == expected);
}

void OptionsWindowTest::cancelAndCloseWriteNothing() {
    enum class Way { CancelButton, CloseBox, EscapeKey };
    for (const Way way : {Way::CancelButton, Way::CloseBox, Way::EscapeKey}) {
        testcontrol::RecordingZelvar zelvar;
        testcontrol::StoreCanonicalDriver(*zelvar.control);
        _K300OptionsDialog dialog;
        dialog.SetControl(&zelvar.zelvar);
        options::DHtmlWindow window(dialog, nullptr);
        QSignalSpy finished(&window, &QDialog::finished);
        window.Start();
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(window.IsFormReady(), kLoadTimeoutMs);
        RunScript(window.Page(),
                  QStringLiteral("document.getElementById('FeedCountZelvarFlex').value = '9';"
                                 "document.getElementById('FeedSourceZelvarFlex').value = "
                                 "'Card Scanner';"));
        switch (way) {
            case Way::CancelButton:
                QVERIFY(ClickElement(window, QStringLiteral("ButtonCancel")));
                break;
            case Way::CloseBox:
                window.close();
                break;
            case Way::EscapeKey:
                // Typed while a text box of the page has the keyboard.
                QVERIFY(ClickElement(window, QStringLiteral("FeedCountZelvarFlex")));
                QTest::keyClick(window.View()->focusProxy(), Qt::Key_Escape);
                break;
        }
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kLoadTimeoutMs);
        QCOMPARE(finished.at(0).at(0).toInt(), options::IDCANCEL);
        QVERIFY(zelvar.control->Writes().empty());
    }
}

void OptionsWindowTest::markupInValuesStaysText() {
    const std::string hostile =
        "\"><img src=x onerror=\"document.title='img'\"><script>document.title='script'"
        "</script>&amp; 'q'";
    const std::string international = "/srv/Sc\xC3\xA4ns \xE2\x82\xAC";  // UTF-8
    const std::string notUtf8 = "C:\\Sc\xE9ns\\\xFF \xE2\x82x\xF0\x9F";  // a Windows code page
    testcontrol::RecordingZelvar zelvar;
    testcontrol::StoreCanonicalGeneric(*zelvar.control);
    zelvar.control->SetGeneric("ZelvarFlex", "CaptureFolder", hostile);
    zelvar.control->SetGeneric("ZelvarFlex", "RootFilename", international);
    zelvar.control->SetGeneric("Imaging", "RootCaptureDirectory", notUtf8);
    CGenericOptionsDialog dialog;
    dialog.SetControl(&zelvar.zelvar);
    options::DHtmlWindow window(dialog, nullptr);
    QSignalSpy finished(&window, &QDialog::finished);
    window.Start();
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(window.IsFormReady(), kLoadTimeoutMs);
    QTest::qWait(200);  // time for an injected handler to run, were there one

    QCOMPARE(RunScript(window.Page(), QStringLiteral("document.title")).toString(), QString());
    QCOMPARE(RunScript(window.Page(), QStringLiteral("document.querySelectorAll('#OptionsSpace "
                                                     "img, #OptionsSpace script').length"))
                 .toInt(),
             0);
    QCOMPARE(RunScript(window.Page(),
                       QStringLiteral("document.getElementById('CaptureFolderZelvarFlex').value"))
                 .toString()
                 .toStdString(),
             hostile);
    QCOMPARE(RunScript(window.Page(),
                       QStringLiteral("document.getElementById('RootFilenameZelvarFlex').value"))
                 .toString()
                 .toStdString(),
             international);

    // Untouched, none of them is written back.
    QVERIFY(ClickElement(window, QStringLiteral("ButtonOK")));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kLoadTimeoutMs);
    QCOMPARE(finished.at(0).at(0).toInt(), options::IDOK);
    QVERIFY(zelvar.control->Writes().empty());
}

void OptionsWindowTest::pageNavigatesNowhere() {
    testcontrol::RecordingZelvar zelvar;
    testcontrol::StoreCanonicalDriver(*zelvar.control);
    _K300OptionsDialog dialog;
    dialog.SetControl(&zelvar.zelvar);
    options::DHtmlWindow window(dialog, nullptr);
    window.Start();
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(window.IsFormReady(), kLoadTimeoutMs);
    const QUrl page = window.Page()->url();
    for (const char* target :
         {"qrc:/options/DHtmlBridge.js", "file:///etc/hostname", "http://127.0.0.1:9/"}) {
        RunScript(window.Page(), QStringLiteral("location.href = '%1';").arg(target));
        QTest::qWait(100);
        QCOMPARE(window.Page()->url(), page);
        QCOMPARE(RunScript(window.Page(), QStringLiteral("document.querySelectorAll("
                                                         "'#OptionsSpace select').length"))
                     .toInt(),
                 5);
    }
    QVERIFY(zelvar.control->Writes().empty());
}

void OptionsWindowTest::driverOptionsWriteTheSimulatedScannersFile() {
    // The Edit menu's entry point on the simulated scanner: its option file is the real peer.
    SimHarness harness;
    RecordingEvents events;
    CZelvar zelvar;
    zelvar.Attach(std::make_unique<simscanner::SimulatedScanner>(harness.site, events,
                                                                 harness.Config(QuietSettings())));
    harness.Driver("ZelvarFlex", "FeedMode", "feed continuously");
    const std::vector<std::string> before = SimHarness::Lines(harness.driver);

    // Operates the modal form; whatever goes wrong, the form is closed so the test goes on.
    bool operated = false;
    QTimer::singleShot(0, [&] {
        auto* window = qobject_cast<options::DHtmlWindow*>(QApplication::activeModalWidget());
        if (window == nullptr) {
            return;
        }
        operated = QTest::qWaitFor([&] { return window->IsFormReady(); }, kLoadTimeoutMs) &&
                   window->windowTitle() == QStringLiteral("K300 Driver Options");
        if (operated) {
            RunScript(window->Page(),
                      QStringLiteral("document.getElementById('FeedSourceZelvarFlex').value = "
                                     "'Manual Drop';"));
            operated = ClickElement(*window, QStringLiteral("ButtonOK"));
        }
        if (!operated) {
            window->reject();
        }
    });
    QCOMPARE(options::ShowDriverOptions(nullptr, zelvar), options::IDOK);
    QVERIFY(operated);

    // The changed choice, and the lower-case mode written as the choice shown; nothing else.
    std::vector<std::string> expected = before;
    for (auto& line : expected) {
        if (line.rfind("FeedSource=", 0) == 0) {
            line = "FeedSource=Manual Drop";
        } else if (line.rfind("FeedMode=", 0) == 0) {
            line = "FeedMode=Feed Continuously";
        }
    }
    QVERIFY(SimHarness::Lines(harness.driver) == expected);
}

void OptionsWindowTest::sandboxIsTurnedOffForRootOnly() {
    // Runs last: the views above have started already, so the variable no longer matters here.
    const QByteArray saved = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    const bool wasSet = qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX");
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    for (const uid_t user : {uid_t{1000}, uid_t{65534}, uid_t{1}}) {
        QVERIFY(!options::ApplyWebEngineSandboxRule(user));
        QVERIFY(!qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"));
    }
    QVERIFY(options::ApplyWebEngineSandboxRule(0));
    QCOMPARE(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), QByteArray("1"));
    if (wasSet) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", saved);
    } else {
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    }
}

QTEST_MAIN(OptionsWindowTest)

#include "OptionsWindowTest.moc"
