#include "options/DialogUnits.h"

#include <QFontMetrics>
#include <QString>

namespace options {

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    // The average width of the 52 Latin letters, rounded, as the dialog manager measures it.
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    baseX_ = letters > 0 ? (letters / 26 + 1) / 2 : 6;
    baseY_ = metrics.height() > 0 ? metrics.height() : 13;
}

int DialogUnits::X(int units) const {
    return (units * baseX_ + 2) / 4;
}
int DialogUnits::Y(int units) const {
    return (units * baseY_ + 4) / 8;
}

}  // namespace options
