// The about box, in a program built with a version block (HAS_VERSION_BLOCK=1) or without one.
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "RecordingControl.h"
#include "about/CAboutDlg.h"

// Each slot runs against a recording control, so the test sees both the box's texts and which
// control calls produced them.
class AboutBoxTest : public QObject {
    Q_OBJECT

private slots:
    void textsFromTheProgramAndTheControl_data();
    void textsFromTheProgramAndTheControl();
    void okClosesTheBox();
};

// Each row sets make, model and version on the control and gives the expected description and
// version lines; with all three empty, "Zelvar for " + "" + " " + "" leaves two trailing spaces.
void AboutBoxTest::textsFromTheProgramAndTheControl_data() {
    QTest::addColumn<QString>("make");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("versionLine");
    QTest::newRow("scanner known") << "Kevrin"
                                   << "K300"
                                   << "4.2.0.17"
                                   << "Zelvar for Kevrin K300"
                                   << "Version: 4.2.0.17";
    QTest::newRow("nothing from the control") << ""
                                              << ""
                                              << ""
                                              << "Zelvar for  "
                                              << "Version: ";
}

void AboutBoxTest::textsFromTheProgramAndTheControl() {
    QFETCH(QString, make);
    QFETCH(QString, model);
    QFETCH(QString, version);
    QFETCH(QString, description);
    QFETCH(QString, versionLine);

    // Make and model are stored under the "General" section, where the box is expected to ask for
    // them.
    testcontrol::RecordingZelvar zelvar;
    zelvar.control->SetInfo("General", "Make", make.toStdString());
    zelvar.control->SetInfo("General", "Model", model.toStdString());
    zelvar.control->SetVersion(version.toStdString());
    CAboutDlg box(&zelvar.zelvar);
    QCOMPARE(box.windowTitle(), QStringLiteral("About Zelvar Flex Application"));
    QVERIFY(box.OnInitDialog());

#if HAS_VERSION_BLOCK
    QCOMPARE(box.Text(CAboutDlg::IDC_COMPANY), QStringLiteral(TEST_COMPANY));
    QCOMPARE(box.Text(CAboutDlg::IDC_PRODUCT), QStringLiteral(TEST_PRODUCT " (v1.0.0.1)"));
    QCOMPARE(box.Text(CAboutDlg::IDC_COPYRIGHT), QStringLiteral(TEST_COPYRIGHT));
#else
    QCOMPARE(box.Text(CAboutDlg::IDC_COMPANY), QStringLiteral("CompanyName (loaded dynamically)"));
    QCOMPARE(box.Text(CAboutDlg::IDC_PRODUCT),
             QStringLiteral("Zelvar Flex Info (loaded dynamically)"));
    QCOMPARE(box.Text(CAboutDlg::IDC_COPYRIGHT), QStringLiteral("Copyright (loaded dynamically)"));
#endif
    QCOMPARE(box.Text(CAboutDlg::IDC_DESCRIPTION), description);
    QCOMPARE(box.Text(CAboutDlg::IDC_VERSION), versionLine);

    // Exactly two GetScannerInfo calls and then one GetVersion, in that order; any extra or
    // reordered query fails the comparison.
    const std::vector<std::string> calls = zelvar.control->Calls();
    const std::vector<std::string> expected = {"GetScannerInfo", "GetScannerInfo", "GetVersion"};
    QVERIFY(calls == expected);
}

void AboutBoxTest::okClosesTheBox() {
    testcontrol::RecordingZelvar zelvar;
    CAboutDlg box(&zelvar.zelvar);
    // A zero-delay timer fires only once DoModal's event loop is running, so the click reaches the
    // box while it is modal; the first push button found must be the default one.
    QTimer::singleShot(0, &box, [&box] {
        auto* ok = box.findChild<QPushButton*>();
        QVERIFY(ok != nullptr);
        QVERIFY(ok->isDefault());
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    // The OK click must end the modal loop with Accepted.
    QCOMPARE(box.DoModal(), int(QDialog::Accepted));
}

QTEST_MAIN(AboutBoxTest)
#include "AboutBoxTest.moc"
