// Writes ZelvarFlex's desktop icon as PNG files: ZelvarFlexIcon SIZE FILE [SIZE FILE ...].
// The picture is the program's window icon (a check with two lines of writing) on a 16-unit
// grid, the same as zelvarflex.svg, drawn at each size asked for.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QString>

#include <cstdlib>

namespace {

QImage Draw(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double u = size / 16.0;
    const QColor ink(40, 60, 110);
    // Square corners, as the SVG draws them.
    p.setPen(QPen(ink, u, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(QColor(225, 235, 215));
    p.drawRect(QRectF(1 * u, 4 * u, 14 * u, 8 * u));
    p.setPen(QPen(ink, u * 0.8));
    p.drawLine(QPointF(3 * u, 7 * u), QPointF(9 * u, 7 * u));
    p.drawLine(QPointF(3 * u, 10 * u), QPointF(13 * u, 10 * u));
    p.end();
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const int size = std::atoi(argv[i]);
        if (size <= 0 || !Draw(size).save(QString::fromLocal8Bit(argv[i + 1]), "PNG")) {
            return 1;
        }
    }
    return 0;
}
