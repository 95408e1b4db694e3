#include "widgets/CaptureDialogs.h"

#include <QMessageBox>

#include "control/CZelvar.h"

// Interim bodies until the option forms and the about box exist.
namespace capture {

namespace {

void NotYet(QWidget* parent, const char* what) {
    QMessageBox::information(
        parent, QStringLiteral("ZelvarFlex"),
        QStringLiteral("The %1 is not available yet.").arg(QLatin1String(what)));
}

}  // namespace

void RunGenericOptionsDialog(CZelvar& /*control*/, QWidget* parent) {
    NotYet(parent, "generic options dialog");
}

void RunDriverOptionsDialog(CZelvar& /*control*/, QWidget* parent) {
    NotYet(parent, "driver options dialog");
}

void RunAboutBox(CZelvar& /*control*/, QWidget* parent) {
    NotYet(parent, "about box");
}

}  // namespace capture
