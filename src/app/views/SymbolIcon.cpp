/*
 * Draws a named SVG symbol in one colour. setName() fetches the parsed symbol from a cache shared
 * by the process, and paint() renders it into an image of its own, which it tints and draws over
 * the item.
 */
#include "SymbolIcon.h"

#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QSvgRenderer>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// Symbols are parsed once per process and shared by every icon that shows them.
std::shared_ptr<QSvgRenderer> rendererFor(const QString &name)
{
    static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
    if (const auto found = cache.constFind(name); found != cache.cend())
        return *found;
    const QString file = u":/Tavik/Views/icons/"_s + name + u".svg"_s;
    auto renderer = QFile::exists(file) ? std::make_shared<QSvgRenderer>(file) : nullptr;
    if (renderer && !renderer->isValid())
        renderer.reset();
    // A missing or unparsable symbol is stored as null, so its file is not tried again until the
    // process ends.
    cache.insert(name, renderer);
    return renderer;
}

} // namespace

SymbolIcon::SymbolIcon(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setImplicitSize(16, 16);
}

SymbolIcon::~SymbolIcon() = default;

void SymbolIcon::setName(const QString &name)
{
    if (m_name == name)
        return;
    m_name = name;
    // Set before nameChanged(), which also announces `available`: a listener must read the new
    // symbol's answer.
    m_renderer = name.isEmpty() ? nullptr : rendererFor(name);
    Q_EMIT nameChanged();
    update();
}

void SymbolIcon::setColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    Q_EMIT colorChanged();
    update();
}

bool SymbolIcon::available() const
{
    return m_renderer != nullptr;
}

void SymbolIcon::paint(QPainter *painter)
{
    if (!m_renderer || width() <= 0 || height() <= 0)
        return;
    // Drawn as a mask at device resolution and then filled with the colour, so that one symbol
    // file serves every tint.
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // Rounded up so that no part of a pixel is lost: 15 units at a ratio of 1.5 are 22.5, hence 23
    // pixels.
    const QSize pixels(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter mask(&image);
        mask.setRenderHint(QPainter::Antialiasing);
        QSizeF symbol = m_renderer->viewBoxF().size();
        // The symbol keeps its proportions and is centred: a 24×12 view box in 32×32 pixels
        // becomes 32×16, drawn 8 pixels from the top.
        symbol.scale(QSizeF(pixels), Qt::KeepAspectRatio);
        const QRectF target(QPointF((pixels.width() - symbol.width()) / 2, (pixels.height() - symbol.height()) / 2),
                            symbol);
        m_renderer->render(&mask, target);
        // SourceIn keeps the alpha already drawn and replaces the colour.
        mask.setCompositionMode(QPainter::CompositionMode_SourceIn);
        mask.fillRect(image.rect(), m_color);
    }
    image.setDevicePixelRatio(ratio);
    painter->drawImage(QRectF(0, 0, width(), height()), image);
}

} // namespace tavik
