#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QSvgRenderer;

namespace tavik {

// One of the application's own single-colour SVG symbols (icons/<name>.svg), drawn in `color`. It
// is rasterised at the window's device pixel ratio, so it stays sharp at 1× and 2×.
class SymbolIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    // False when no symbol of that name exists; nothing is drawn then.
    Q_PROPERTY(bool available READ available NOTIFY nameChanged)

public:
    explicit SymbolIcon(QQuickItem *parent = nullptr);
    ~SymbolIcon() override;

    QString name() const { return m_name; }
    void setName(const QString &name);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    bool available() const;

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void nameChanged();
    void colorChanged();

private:
    QString m_name;
    QColor m_color = Qt::black;
    std::shared_ptr<QSvgRenderer> m_renderer;
};

} // namespace tavik
