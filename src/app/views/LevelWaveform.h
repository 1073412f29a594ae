#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>
#include <QVariant>

#include <memory>

namespace tavik {

// A short history of audio levels (0…1, oldest first) as a mirrored, smoothed waveform around a
// dashed centre line. It paints into a texture of its own size, so a new level redraws a few hundred
// pixels instead of the window; and every waveform whose levels changed is repainted in one frame,
// at most every `repaintInterval`, so two moving meters cost one frame, and flat or hidden ones none;
// while the window draws anyway, they repaint in its frames instead of frames of their own. New
// levels are drawn on the thread pool, and the frame only copies the picture: where the window is
// drawn on the main thread, it is spared the antialiased paths (the first showing, a resize or a new
// colour are drawn in the frame itself).
class LevelWaveform : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QList<qreal> samples READ samples WRITE setSamples NOTIFY samplesChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    // The newest level, 0 without any.
    Q_PROPERTY(qreal latest READ latest NOTIFY samplesChanged)

public:
    static constexpr int repaintInterval = 50; // ms: the meters' 20 frames a second

    struct Outline {
        qreal mid = 0;
        qreal amplitude = 0;
        QList<QPointF> upper;
        QList<QPointF> lower;
    };

    explicit LevelWaveform(QQuickItem *parent = nullptr);
    ~LevelWaveform() override;

    QList<qreal> samples() const { return m_samples; }
    qreal latest() const { return m_samples.isEmpty() ? 0 : m_samples.constLast(); }
    void setSamples(const QList<qreal> &samples);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);

    // Samples clamped to 0…1, a sample that is not a number as silence; fewer than two: a flat line.
    static QList<qreal> normalizedSamples(const QList<qreal> &samples);
    // The upper and lower edge for a waveform of `width` × `height`.
    static Outline outline(const QList<qreal> &samples, qreal width, qreal height);
    // outline() as {mid, amplitude, upper, lower} for a list of numbers.
    Q_INVOKABLE QVariantMap outlineOf(const QVariant &samples, qreal width, qreal height) const;

    // Repaints within the frame its window is beginning (called as the frame begins): a waveform
    // on screen has its new picture swapped in as the frame synchronizes, so that no further frame
    // is asked for; one not on screen yet is updated.
    void repaintInFrame();

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

Q_SIGNALS:
    void samplesChanged();
    void colorChanged();

private:
    // What one drawing shows.
    struct Picture {
        QList<qreal> samples;
        QColor color;
        QSizeF size;
        qreal devicePixelRatio = 1;
        bool operator==(const Picture &) const = default;
    };

    struct Mailbox;
    class Node;

    Picture wanted() const;
    static QImage drawing(const Picture &picture);
    static void draw(QPainter &painter, const Picture &picture);
    void scheduleRepaint();
    // Draws what is wanted on the pool, for the frame to pick up.
    void drawAhead();
    void watchSync(QQuickWindow *window);

    QList<qreal> m_samples;
    QColor m_color = Qt::white;
    // Levels changed while hidden: repainted when shown.
    bool m_isStale = false;
    std::shared_ptr<Mailbox> m_mailbox;
    QMetaObject::Connection m_sync;
};

} // namespace tavik
