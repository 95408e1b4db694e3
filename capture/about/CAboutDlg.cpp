/*
 * Lays out the about box in dialog units taken from its font, with five placeholder labels kept in
 * a map by id, and fills them just before it is shown. DoModal runs OnInitDialog before exec, so
 * the texts come from the program's version block and the control each time the box opens. Text
 * and SetText reach the labels only through the map.
 */
#include "about/CAboutDlg.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <string>

#include "about/ModuleVersion.h"
#include "control/CZelvar.h"
#include "options/DialogUnits.h"

namespace {

QString FromText(const std::string& text) {
    return QString::fromStdString(text);
}

// "1, 0, 0, 1" shows as "1.0.0.1".
std::string DottedVersion(std::string version) {
    std::replace(version.begin(), version.end(), ',', '.');
    version.erase(std::remove(version.begin(), version.end(), ' '), version.end());
    return version;
}

}  // namespace

CAboutDlg::CAboutDlg(CZelvar* control, QWidget* parent) : QDialog(parent), control_(control) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("About Zelvar Flex Application"));
    // Dialog units scale with the font, so the fixed size and every rectangle below follow it.
    const options::DialogUnits du(font());
    setFixedSize(du.Size(235, 98));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setGeometry(du.Rect(178, 7, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* group = new QGroupBox(QStringLiteral("Registered Zelvar Control"), this);
    group->setGeometry(du.Rect(7, 52, 221, 40));

    const struct {
        int id;
        const char* text;
        int x, y, width, height;
    } fields[] = {
        {IDC_COMPANY, "CompanyName (loaded dynamically)", 7, 7, 163, 8},
        {IDC_PRODUCT, "Zelvar Flex Info (loaded dynamically)", 7, 17, 163, 8},
        {IDC_COPYRIGHT, "Copyright (loaded dynamically)", 7, 27, 163, 8},
        {IDC_DESCRIPTION, "Zelvar Description (loaded dynamically)", 14, 66, 206, 8},
        {IDC_VERSION, "Version Info (loaded dynamically)", 14, 76, 206, 8},
    };
    for (const auto& f : fields) {
        auto* label = new QLabel(QString::fromLatin1(f.text), this);
        label->setObjectName(QString::number(f.id));
        label->setGeometry(du.Rect(f.x, f.y, f.width, f.height));
        // Plain text keeps any markup in the version or scanner strings from being rendered.
        label->setTextFormat(Qt::PlainText);
        // The labels are children of the dialog, which deletes them; the map only points to them.
        texts_[f.id] = label;
    }
}

bool CAboutDlg::OnInitDialog() {
    version::VersionReader reader;
    // When the version block cannot be loaded, the first three labels keep their placeholder
    // texts.
    if (reader.LoadOwnProgram()) {
        SetText(IDC_COMPANY, FromText(reader.GetValue("CompanyName")));
        SetText(IDC_PRODUCT, FromText(reader.GetValue("ProductName") + " (v" +
                                      DottedVersion(reader.GetValue("ProductVersion")) + ")"));
        SetText(IDC_COPYRIGHT, FromText(reader.GetValue("LegalCopyright")));
    }

    // A null control gives an empty make and model, so the description reads "Zelvar for" followed
    // by two spaces.
    const std::string make =
        control_ != nullptr ? control_->GetScannerInfo("General", "Make") : std::string();
    const std::string model =
        control_ != nullptr ? control_->GetScannerInfo("General", "Model") : std::string();
    SetText(IDC_DESCRIPTION, FromText("Zelvar for " + make + " " + model));

    const std::string controlVersion = control_ != nullptr ? control_->GetVersion() : std::string();
    SetText(IDC_VERSION, FromText("Version: " + controlVersion));

    reader.Free();
    return true;
}

int CAboutDlg::DoModal() {
    // The texts are filled again at each call, so a box shown more than once shows current values.
    OnInitDialog();
    return exec();
}

QString CAboutDlg::Text(int id) const {
    const auto it = texts_.find(id);
    // An id outside the five gives an empty string.
    return it == texts_.end() ? QString() : it->second->text();
}

void CAboutDlg::SetText(int id, const QString& text) {
    const auto it = texts_.find(id);
    if (it != texts_.end()) {
        it->second->setText(text);
    }
}
