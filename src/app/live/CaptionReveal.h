#pragma once

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace tavik {

class Clock;
class CaptionRevealTicker;

// The typing effect of a caption view, main thread only. A new `text` keeps the common prefix of
// what is shown and reveals the rest one grapheme cluster per 18 ms; without animation (reveal
// off, reduced motion, empty text) the text is shown at once. One reveal runs at a time per view,
// and every running reveal of a clock steps on the same 18 ms tick, so that captions revealed
// together change in the same frame.
class CaptionReveal : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool animatesReveal READ animatesReveal WRITE setAnimatesReveal NOTIFY animatesRevealChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(QString visibleText READ visibleText NOTIFY visibleTextChanged)

public:
    explicit CaptionReveal(QObject *parent = nullptr);
    explicit CaptionReveal(Clock &clock, QObject *parent = nullptr);
    ~CaptionReveal() override;

    QString text() const { return m_text; }
    void setText(const QString &text);
    bool animatesReveal() const { return m_animatesReveal; }
    void setAnimatesReveal(bool animates);
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce);
    QString visibleText() const { return m_visibleText; }

    void classBegin() override;
    void componentComplete() override;

Q_SIGNALS:
    void textChanged();
    void animatesRevealChanged();
    void reduceMotionChanged();
    void visibleTextChanged();

private:
    friend class CaptionRevealTicker;

    void restart();
    // Shows the next cluster; the last one ends the reveal.
    void step();
    void stop();
    void setVisibleText(const QString &text);

    std::shared_ptr<CaptionRevealTicker> m_ticker;
    QString m_text;
    bool m_animatesReveal = true;
    bool m_reduceMotion = false;
    QString m_visibleText;
    // Created from QML, the first reveal waits until every property has its initial value.
    bool m_isComplete = true;
    // What the running reveal has still to show, one grapheme cluster each.
    QStringList m_pendingClusters;
};

} // namespace tavik
