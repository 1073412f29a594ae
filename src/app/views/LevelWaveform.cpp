#include "LevelWaveform.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QJSValue>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <mutex>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// Gathers the waveforms whose levels changed and repaints them together: the first change after a
// quiet spell at once, later ones at most every repaintInterval. While their window draws frames
// anyway (a caption revealed, a row fading in), the repaint waits for the next of those frames
// instead of asking for one of its own. Main thread only.
class RepaintPacer : public QObject {
public:
    // A window whose last frame began this recently is still drawing; its next frame comes soon.
    // Longer than the steps of an animation in the live window (40 ms apart), shorter than
    // repaintInterval, so that a frame of the meters' own does not count as one.
    static constexpr int frameStreamGap = 45; // ms

    static RepaintPacer &instance()
    {
        static QPointer<RepaintPacer> pacer;
        if (!pacer)
            pacer = new RepaintPacer(QCoreApplication::instance());
        return *pacer;
    }

    void request(LevelWaveform *waveform)
    {
        if (!m_waiting.contains(waveform))
            m_waiting.append(waveform);
        watch(waveform->window());
        if (m_timer.isActive())
            return;
        m_timer.start(int(std::max<qint64>(0, LevelWaveform::repaintInterval - sinceFlush())));
    }

    void forget(LevelWaveform *waveform) { m_waiting.removeAll(waveform); }

private:
    explicit RepaintPacer(QObject *parent) : QObject(parent)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] { flush(nullptr); });
    }

    qint64 sinceFlush() const { return m_lastFlush.isValid() ? m_lastFlush.elapsed() : LevelWaveform::repaintInterval; }

    bool isDrawing(QQuickWindow *window) const
    {
        const auto frame = m_lastFrame.constFind(window);
        return frame != m_lastFrame.constEnd() && frame->elapsed() < frameStreamGap;
    }

    void watch(QQuickWindow *window)
    {
        if (!window || m_lastFrame.contains(window))
            return;
        m_lastFrame.insert(window, QElapsedTimer());
        // Emitted on the main thread before the frame's sync: a waveform repainted here is drawn
        // in this very frame.
        connect(window, &QQuickWindow::afterAnimating, this, [this, window] {
            m_lastFrame[window].start();
            if (sinceFlush() >= LevelWaveform::repaintInterval)
                flush(window);
        });
        connect(window, &QObject::destroyed, this, [this, window] { m_lastFrame.remove(window); });
    }

    // Repaints the waiting waveforms of `frame`'s window, or, without one, of every window that
    // is not drawing: a drawing window's waveforms wait for its next frame.
    void flush(QQuickWindow *frame)
    {
        QList<LevelWaveform *> later;
        bool flushed = false;
        for (LevelWaveform *waveform : std::exchange(m_waiting, {})) {
            QQuickWindow *window = waveform->window();
            if (frame ? window != frame : isDrawing(window)) {
                later.append(waveform);
                continue;
            }
            if (frame)
                waveform->repaintInFrame();
            else
                waveform->update();
            flushed = true;
        }
        m_waiting = later;
        if (flushed)
            m_lastFlush.start();
        // If those frames stop, the waiting waveforms repaint on their own.
        if (!m_waiting.isEmpty() && !m_timer.isActive())
            m_timer.start(frame ? LevelWaveform::repaintInterval : frameStreamGap);
    }

    QTimer m_timer;
    QElapsedTimer m_lastFlush;
    QList<LevelWaveform *> m_waiting;
    QHash<QQuickWindow *, QElapsedTimer> m_lastFrame;
};

QPainterPath smoothPath(const QList<QPointF> &points)
{
    QPainterPath path(points.constFirst());
    for (qsizetype i = 1; i < points.size(); ++i) {
        const QPointF previous = points.at(i - 1);
        path.quadTo(previous, (previous + points.at(i)) / 2);
    }
    path.quadTo(points.constLast(), points.constLast());
    return path;
}

QPen pen(const QColor &color, qreal width, Qt::PenCapStyle cap, Qt::PenJoinStyle join)
{
    QPen pen(color, width, Qt::SolidLine, cap, join);
    pen.setMiterLimit(10);
    return pen;
}

} // namespace

// Where the pool takes what to draw from and leaves what it drew: the frame picks the drawing up
// from here itself, so a new level costs the main thread no second wake-up to hand it back.
struct LevelWaveform::Mailbox {
    std::mutex lock;
    Picture wanted;
    Picture drawnFor;
    QImage drawn;
    bool isDrawing = false;
    // The node that shows the waveform while there is one, and whether the frame being begun is
    // to show the newest picture in it.
    Node *node = nullptr;
    bool swapPending = false;

    // The drawing of `picture`: the pool's when it has it, else drawn now (a first showing, a
    // resize, a new colour, a pool still busy).
    QImage drawingOf(const Picture &picture);
    // As a frame synchronizes (on the thread that renders it).
    void swapIfPending();
};

// The waveform's picture in the scene: an image node over a texture of its own.
class LevelWaveform::Node : public QSGNode {
public:
    Node(QQuickWindow &window, std::shared_ptr<Mailbox> mailbox)
        : m_window(window), m_mailbox(std::move(mailbox)), m_image(window.createImageNode())
    {
        m_image->setFiltering(QSGTexture::Linear);
        appendChildNode(m_image);
        const std::lock_guard hold(m_mailbox->lock);
        m_mailbox->node = this;
    }

    ~Node() override
    {
        {
            const std::lock_guard hold(m_mailbox->lock);
            if (m_mailbox->node == this)
                m_mailbox->node = nullptr;
        }
        // Before the texture it shows.
        removeChildNode(m_image);
        delete m_image;
    }

    void show(const QImage &picture, const QRectF &rect)
    {
        std::unique_ptr<QSGTexture> texture(m_window.createTextureFromImage(picture));
        m_image->setTexture(texture.get());
        m_image->setRect(rect);
        m_texture = std::move(texture);
    }

private:
    QQuickWindow &m_window;
    const std::shared_ptr<Mailbox> m_mailbox;
    QSGImageNode *m_image;
    std::unique_ptr<QSGTexture> m_texture;
};

QImage LevelWaveform::Mailbox::drawingOf(const Picture &picture)
{
    {
        const std::lock_guard hold(lock);
        if (!drawn.isNull() && drawnFor == picture)
            return drawn;
    }
    QImage image = LevelWaveform::drawing(picture);
    const std::lock_guard hold(lock);
    // Kept unless the pool has meanwhile drawn what is wanted now.
    if (drawn.isNull() || !(drawnFor == wanted)) {
        drawn = image;
        drawnFor = picture;
    }
    return image;
}

void LevelWaveform::Mailbox::swapIfPending()
{
    Picture picture;
    {
        const std::lock_guard hold(lock);
        if (!std::exchange(swapPending, false) || !node)
            return;
        picture = wanted;
    }
    const QImage image = drawingOf(picture);
    // The node goes only on this thread, between frames.
    const std::lock_guard hold(lock);
    if (node)
        node->show(image, QRectF(QPointF(0, 0), picture.size));
}

LevelWaveform::LevelWaveform(QQuickItem *parent) : QQuickItem(parent), m_mailbox(std::make_shared<Mailbox>())
{
    setFlag(ItemHasContents);
    setImplicitSize(52, 16);
}

LevelWaveform::~LevelWaveform()
{
    disconnect(m_sync);
    if (QCoreApplication::instance())
        RepaintPacer::instance().forget(this);
}

void LevelWaveform::setSamples(const QList<qreal> &samples)
{
    if (m_samples == samples)
        return;
    m_samples = samples;
    Q_EMIT samplesChanged();
    scheduleRepaint();
}

void LevelWaveform::setColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    Q_EMIT colorChanged();
    update();
}

void LevelWaveform::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        update();
}

void LevelWaveform::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange)
        watchSync(value.window);
    // Shown again (a toolbar that slides back in): the levels it missed, in the frame that shows it.
    if (change == ItemVisibleHasChanged && value.boolValue && m_isStale) {
        m_isStale = false;
        update();
    }
}

void LevelWaveform::watchSync(QQuickWindow *window)
{
    disconnect(m_sync);
    m_sync = {};
    if (window)
        m_sync = connect(
            window, &QQuickWindow::beforeSynchronizing, window, [mailbox = m_mailbox] { mailbox->swapIfPending(); },
            Qt::DirectConnection);
}

void LevelWaveform::repaintInFrame()
{
    {
        const std::lock_guard hold(m_mailbox->lock);
        if (m_mailbox->node && m_sync) {
            m_mailbox->swapPending = true;
            return;
        }
    }
    update();
}

void LevelWaveform::scheduleRepaint()
{
    // A hidden waveform's repaint would still draw the window's frame.
    if (!isVisible() || !window()) {
        m_isStale = true;
        return;
    }
    drawAhead();
    RepaintPacer::instance().request(this);
}

LevelWaveform::Picture LevelWaveform::wanted() const
{
    return {m_samples, m_color, size(), window() ? window()->effectiveDevicePixelRatio() : qreal(1)};
}

void LevelWaveform::drawAhead()
{
    {
        const std::lock_guard hold(m_mailbox->lock);
        m_mailbox->wanted = wanted();
        if (std::exchange(m_mailbox->isDrawing, true))
            return;
    }
    // One drawing at a time; levels that arrive meanwhile are drawn next, the newest only.
    QThreadPool::globalInstance()->start([mailbox = m_mailbox] {
        std::unique_lock hold(mailbox->lock);
        while (mailbox->drawn.isNull() || !(mailbox->drawnFor == mailbox->wanted)) {
            const Picture picture = mailbox->wanted;
            hold.unlock();
            QImage image = drawing(picture);
            hold.lock();
            mailbox->drawn = std::move(image);
            mailbox->drawnFor = picture;
        }
        mailbox->isDrawing = false;
    });
}

QImage LevelWaveform::drawing(const Picture &picture)
{
    const QSize pixels = (picture.size * picture.devicePixelRatio).toSize();
    QImage image(pixels.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(picture.devicePixelRatio);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        draw(painter, picture);
    }
    return image;
}

QList<qreal> LevelWaveform::normalizedSamples(const QList<qreal> &samples)
{
    QList<qreal> result;
    result.reserve(samples.size());
    for (const qreal value : samples)
        result.append(std::isnan(value) ? 0 : std::clamp(value, qreal(0), qreal(1)));
    return result.size() < 2 ? QList<qreal>{0, 0} : result;
}

LevelWaveform::Outline LevelWaveform::outline(const QList<qreal> &samples, qreal width, qreal height)
{
    const QList<qreal> levels = normalizedSamples(samples);
    const qreal step = width / qreal(levels.size() - 1);
    Outline shape;
    shape.mid = height * 0.5;
    shape.amplitude = std::max(shape.mid - 1, qreal(0));
    for (qsizetype i = 0; i < levels.size(); ++i) {
        shape.upper.append(QPointF(step * qreal(i), shape.mid - shape.amplitude * levels.at(i)));
        shape.lower.append(QPointF(step * qreal(i), shape.mid + shape.amplitude * levels.at(i)));
    }
    return shape;
}

QVariantMap LevelWaveform::outlineOf(const QVariant &samples, qreal width, qreal height) const
{
    const QVariant plain = samples.canConvert<QJSValue>() ? samples.value<QJSValue>().toVariant() : samples;
    QList<qreal> values;
    for (const QVariant &value : plain.toList())
        values.append(value.toDouble());
    const Outline shape = outline(values, width, height);
    QVariantList upper;
    QVariantList lower;
    for (const QPointF &point : shape.upper)
        upper.append(point);
    for (const QPointF &point : shape.lower)
        lower.append(point);
    return {{u"mid"_s, shape.mid}, {u"amplitude"_s, shape.amplitude}, {u"upper"_s, upper}, {u"lower"_s, lower}};
}

QSGNode *LevelWaveform::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    auto *node = static_cast<Node *>(oldNode);
    if (width() <= 0 || height() <= 0) {
        delete node;
        return nullptr;
    }
    if (!node)
        node = new Node(*window(), m_mailbox);
    node->show(m_mailbox->drawingOf(wanted()), boundingRect());
    return node;
}

void LevelWaveform::draw(QPainter &painter, const Picture &picture)
{
    const qreal w = picture.size.width();
    const qreal h = picture.size.height();
    const QColor &color = picture.color;
    const Outline shape = outline(picture.samples, w, h);
    painter.setRenderHint(QPainter::Antialiasing);

    // Dashes of 1.5 with gaps of 2.5, drawn out so that no pen-width scaling applies.
    painter.setOpacity(0.2);
    painter.setPen(pen(color, 0.5, Qt::FlatCap, Qt::MiterJoin));
    QPainterPath dashes;
    for (qreal x = 0; x < w; x += 4) {
        dashes.moveTo(x, shape.mid);
        dashes.lineTo(std::min(x + 1.5, w), shape.mid);
    }
    painter.drawPath(dashes);

    painter.setOpacity(0.14);
    QPainterPath body(shape.upper.constFirst());
    for (qsizetype i = 1; i < shape.upper.size(); ++i)
        body.lineTo(shape.upper.at(i));
    for (qsizetype j = shape.lower.size() - 1; j >= 0; --j)
        body.lineTo(shape.lower.at(j));
    body.closeSubpath();
    body.setFillRule(Qt::WindingFill);
    painter.fillPath(body, color);

    painter.setBrush(Qt::NoBrush);
    painter.setOpacity(1);
    painter.setPen(pen(color, 1.15, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(smoothPath(shape.upper));

    painter.setOpacity(0.58);
    painter.setPen(pen(color, 0.85, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(smoothPath(shape.lower));
}

} // namespace tavik
