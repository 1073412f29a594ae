#pragma once

#include "core/util/Error.h"

namespace tavik {

// What the meeting transport's operations throw; the description is the Chinese text the review
// or a notice shows after its context phrase.
class MeetingTransportError : public Error {
public:
    enum class Case { backendClientNotConfigured, missingMeeting, audioQueueStalled, startupFailed };

    static MeetingTransportError backendClientNotConfigured();
    static MeetingTransportError missingMeeting();
    // `count` chunks are still unacknowledged; `detail` says why the wait ended.
    static MeetingTransportError audioQueueStalled(qint64 count, const QString &detail);
    // The channels or the upload failed while the meeting started; `text` names what failed.
    static MeetingTransportError startupFailed(const QString &text);

    Case kind() const { return m_kind; }
    // The detail of audioQueueStalled, the text of startupFailed.
    const QString &text() const { return m_text; }
    qint64 count() const { return m_count; }

private:
    MeetingTransportError(Case kind, QString description, QString text = {}, qint64 count = 0);
    Case m_kind;
    QString m_text;
    qint64 m_count;
};

} // namespace tavik
