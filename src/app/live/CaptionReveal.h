#pragma once

#include "core/async/StoredTask.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavik {

class Clock;

// The typing effect of a caption view, main thread only. A new `text` keeps the common prefix of
// what is shown and reveals the rest one grapheme cluster per 18 ms; without animation (reveal
// off, reduced motion, empty text) the text is shown at once. One reveal runs at a time.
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
    void restart();
    void setVisibleText(const QString &text);
    static QCoro::Task<void> reveal(QPointer<CaptionReveal> self, Clock &clock, QString target, CancelToken token);

    Clock &m_clock;
    QString m_text;
    bool m_animatesReveal = true;
    bool m_reduceMotion = false;
    QString m_visibleText;
    // Created from QML, the first reveal waits until every property has its initial value.
    bool m_isComplete = true;
    StoredTask m_revealTask;
};

} // namespace tavik
