#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

namespace options {

// Dialog units of a window template turned into pixels for the window's font: a horizontal unit
// is a quarter of the font's average character width, a vertical one an eighth of its height.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);

    int X(int units) const;
    int Y(int units) const;
    QSize Size(int width, int height) const { return {X(width), Y(height)}; }
    QRect Rect(int x, int y, int width, int height) const {
        return {X(x), Y(y), X(width), Y(height)};
    }

private:
    int baseX_;
    int baseY_;
};

}  // namespace options
