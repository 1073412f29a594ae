#pragma once

#include <QBuffer>
#include <QColor>
#include <QImage>

namespace tavik::test {

// A PNG file of one colour, as a screenshot on the clipboard or in a feedback.
inline QByteArray solidPng(const QColor &colour, QSize size = QSize(8, 6))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

} // namespace tavik::test
