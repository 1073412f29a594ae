#pragma once

#include "core/util/Error.h"

namespace tavik {

// What the capture intake throws when a meeting's captures fail; the description is the Chinese
// text a notice shows after its context phrase.
class MeetingCaptureIntakeError : public Error {
public:
    static MeetingCaptureIntakeError captureFailed(const QString &reason);

    // What failed, without the leading phrase.
    const QString &reason() const { return m_reason; }

    bool operator==(const MeetingCaptureIntakeError &other) const { return m_reason == other.m_reason; }

private:
    MeetingCaptureIntakeError(QString description, QString reason);
    QString m_reason;
};

} // namespace tavik
