/*
 * Builds the about dialog on a two-column grid. The program picture spans the four rows of the
 * left column. The right column holds the bold name, the version line, the maker lines and a
 * centred OK button that accepts the dialog.
 */
#include "CAboutDlg.h"

#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "ProgramPicture.h"
#include "ViewerTexts.h"

namespace scentra {

QString VersionLine() {
    return QStringLiteral("v ") +
           QString::fromLatin1(texts::kVersion.data(),
                               static_cast<qsizetype>(texts::kVersion.size()));
}

QStringList MakerLines() {
    return {QStringLiteral("Check capture workstation suite"),
            QStringLiteral("Reads the Zelvar and IQA logs of the scanning control"),
            QStringLiteral("Built on Qt for Linux")};
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About Scentra"));
    auto* layout = new QGridLayout(this);
    auto* picture = new QLabel(this);
    picture->setPixmap(QPixmap::fromImage(ProgramPicture(64)));
    picture->setAlignment(Qt::AlignTop);
    layout->addWidget(picture, 0, 0, 4, 1);
    auto* name = new QLabel(QStringLiteral("Scentra\nCVN Log Viewer"), this);
    name->setAlignment(Qt::AlignCenter);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    layout->addWidget(name, 0, 1);
    // Kept as a member so VersionLabel can hand it out; the other labels are owned only by the
    // dialog.
    version_ = new QLabel(VersionLine(), this);
    version_->setAlignment(Qt::AlignCenter);
    layout->addWidget(version_, 1, 1);
    // The three maker lines go into one label, separated by newlines.
    auto* maker = new QLabel(MakerLines().join(QLatin1Char('\n')), this);
    maker->setAlignment(Qt::AlignCenter);
    layout->addWidget(maker, 2, 1);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(ok, 3, 1, Qt::AlignCenter);
    // Widens the gap between the picture column and the text column.
    layout->setHorizontalSpacing(18);
}

}  // namespace scentra
