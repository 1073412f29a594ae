#pragma once

#include "core/async/StoredTask.h"
#include "core/util/Clock.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <QVariant>

#include <chrono>
#include <optional>

namespace tavik {

// When the captions display lets a new caption replace the shown one, main thread only. The model
// offers every caption it projects; at a speaker's pace these come faster than anyone reads, and
// two speakers' previews interleave. A refinement of the shown caption (its next preview revision,
// or its final text) changes it in place. Any other caption waits until the shown one has been
// revealed whole and read for `readingTime`; the latest of those waiting then rolls in.
class CaptionRoll : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    static constexpr std::chrono::milliseconds readingTime{1500};

    explicit CaptionRoll(QObject *parent = nullptr);
    explicit CaptionRoll(Clock &clock, QObject *parent = nullptr);

    // `id`: the caption's display token, with "|" and the speaker for a source caption; `text`:
    // what a reader reads of it (empty for a placeholder, which is never held); `payload`: what
    // the view draws, handed back with `presented`.
    Q_INVOKABLE void offer(const QString &id, const QString &text, const QVariant &payload);

    // Whether the caption `id` refines the shown caption `shownID`: a later preview revision of
    // the same source, or the final text of a previewed utterance, of the same speaker.
    static bool continues(const QString &shownID, const QString &id);

Q_SIGNALS:
    // `rolls`: a new caption replaces the shown one; otherwise the shown one changes in place.
    void presented(const QVariant &payload, bool rolls);

private:
    struct Caption {
        QString id;
        QString text;
        QVariant payload;
    };

    void present(const Caption &caption, bool rolls, const QString &shownText);
    void presentWaiting();
    static QCoro::Task<void> waitForHold(QPointer<CaptionRoll> self, Clock &clock, CancelToken token);

    Clock &m_clock;
    std::optional<QString> m_shownID;
    QString m_shownText;
    Clock::MonotonicTime m_holdUntil{};
    std::optional<Caption> m_waiting;
    StoredTask m_waitTask;
};

} // namespace tavik
