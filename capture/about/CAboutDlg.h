#pragma once

#include <QDialog>
#include <QString>

#include <map>

class CZelvar;
class QLabel;

// The capture application's about box: company, product, version and copyright from the
// program's own version block, and the connected scanner and control version from the control.
class CAboutDlg : public QDialog {
public:
    static constexpr int IDD = 135;
    static constexpr int IDC_COMPANY = 1011;
    static constexpr int IDC_PRODUCT = 1012;
    static constexpr int IDC_DESCRIPTION = 1013;
    static constexpr int IDC_COPYRIGHT = 1014;
    static constexpr int IDC_VERSION = 1015;

    explicit CAboutDlg(CZelvar* control, QWidget* parent = nullptr);

    // Fills the texts; run before the box is shown.
    bool OnInitDialog();
    // OnInitDialog, then shows the box modally.
    int DoModal();

    // The text of one of the five text fields.
    QString Text(int id) const;

private:
    void SetText(int id, const QString& text);

    CZelvar* control_;
    std::map<int, QLabel*> texts_;
};
