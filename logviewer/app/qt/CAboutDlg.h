#pragma once

#include <QDialog>

class QLabel;

namespace scentra {

// "About Scentra": the picture, "Scentra" and "CVN Log Viewer", the version line and the maker.
class CAboutDlg : public QDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    QLabel* VersionLabel() const { return version_; }

private:
    QLabel* version_ = nullptr;
};

// Pieces both information windows show.
QString VersionLine();     // "v " and the program's version
QStringList MakerLines();  // the three lines about the program's maker

}  // namespace scentra
