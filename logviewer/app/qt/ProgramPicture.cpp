/*
 * Draws the program's picture into a transparent square image of the requested size, in 256-unit
 * coordinates scaled to fit.
 */
#include "ProgramPicture.h"

#include <QPainter>

namespace scentra {

QImage ProgramPicture(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // For size 64 the scale is 0.25, so the 168-wide sheet becomes 42 pixels.
    painter.scale(size / 256.0, size / 256.0);  // drawn on a 256 x 256 canvas

    const QColor ink(0x2b, 0x3a, 0x4a);
    const QColor lens(0x1d, 0x5f, 0xa8);
    painter.setPen(QPen(ink, 10));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(28, 16, 168, 216), 14, 14);

    const QColor rows[] = {Qt::white, QColor(255, 255, 95), QColor(95, 255, 255),
                           QColor(255, 255, 95), Qt::white};
    painter.setPen(QPen(ink, 4));
    // Rows start 34 apart from y 44, so the fifth spans 180 to 202, inside the sheet's bottom at
    // 232.
    for (int i = 0; i < 5; ++i) {
        painter.setBrush(rows[i]);
        painter.drawRect(QRectF(48, 44 + 34 * i, 128, 22));
    }

    painter.setPen(QPen(lens, 14));
    painter.setBrush(QColor(0xdf, 0xf4, 0xff, 153));
    painter.drawEllipse(QPointF(170, 164), 44, 44);
    QPen handle(lens, 22);
    handle.setCapStyle(Qt::RoundCap);
    painter.setPen(handle);
    painter.drawLine(QPointF(201, 195), QPointF(238, 232));
    painter.end();
    return image;
}

}  // namespace scentra
